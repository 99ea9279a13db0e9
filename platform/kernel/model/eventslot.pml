/*
 * An event slot of the history ring (EventRing.h: Record; Reader.cpp: EventOf) written by two
 * writers whose events fall on the same slot (the ring wrapped while the first still wrote) against a
 * reader: the reader never takes a torn or half-written slot for a whole event.
 *
 * The slot's fields (identity, time, name, detail) are `a` and `b`; each writer writes its event's
 * number into both. The check word is modelled as a function that tells different field values apart
 * over this small range, as page::Check() (kernel/Page.h) does with rotations of each field. Memory is
 * sequentially consistent: the writer orders the sequence word with release fences around the fields;
 * the reader reads a copy of the page that pread made without any order, so it trusts only the check.
 */

#define RING 1
#define CHECK(s, x, y) ((s) * 16 + (x) * 4 + (y))

byte sequence; /* EventSlot::sequence: 2n + 1 while event n is written, 2n + 2 once whole */
byte a, b;     /* the fields */
byte check;    /* EventSlot::check */
bool torn;     /* ghost: the reader took a slot as whole whose fields are not all of its event */

/* Record (EventRing.h): event `n`, claimed by the step that changed the count. */
proctype Writer(byte n) {
    sequence = 2 * n + 1;   /* Model: Record.begin */
    a = n;                  /* Model: Record.fields */
    b = n;
    check = CHECK(2 * n + 2, n, n); /* Model: Record.check */
    sequence = 2 * n + 2    /* Model: Record.end */
}

/* EventOf (Reader.cpp): the slot's words as one pread of the page gave them, in the order of their
   addresses (sequence, the fields, check), with no lock and no second reading of the slot: a page that
   kept changing while it was read is still read event by event, so the check word alone decides. */
proctype Reader() {
    byte seq, x, y, c, n;
    seq = sequence;         /* Model: Reader.read */
    x = a;
    y = b;
    c = check;
    if
    :: seq != 0 && seq % 2 == 0 && c == CHECK(seq, x, y) ->
        /* Model: Reader.whole */
        n = (seq - 2) / 2;
        torn = !(x == n && y == n);
        assert(!torn)
    :: else -> skip /* never written, being written, or torn: left out */
    fi
}

init {
    atomic {
        run Writer(0);
        run Writer(RING);
        run Reader()
    }
}

ltl never_torn { [] !torn }
