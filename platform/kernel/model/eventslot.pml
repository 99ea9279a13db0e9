/*
 * An event slot of the history ring (EventRing.h: Record; History.cpp: ReadEvent) written by two
 * writers whose events fall on the same slot (the ring wrapped while the first still wrote) against a
 * reader: the reader never takes a torn or half-written slot for a whole event.
 *
 * The slot's fields (identity, time, name, detail) are `a` and `b`; each writer writes its event's
 * number into both. The check word is modelled as a function that tells different field values apart
 * over this small range, as Check() (EventRing.h) does with rotations of each field. Memory is
 * sequentially consistent: the code orders the sequence word with release/acquire fences around the
 * fields.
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

/* ReadEvent (History.cpp): the sequence before and after, the fields between, the check. */
proctype Reader() {
    byte before, after, x, y, c, n;
    do
    :: before = sequence;   /* Model: ReadEvent.before */
       if
       :: before == 0 || before % 2 == 1 -> skip /* never written, or being written: read again */
       :: else ->
           x = a; y = b; c = check;
           after = sequence; /* Model: ReadEvent.after */
           if
           :: after == before && c == CHECK(before, x, y) ->
               /* Model: ReadEvent.whole */
               n = (before - 2) / 2;
               torn = !(x == n && y == n);
               assert(!torn);
               break
           :: else -> skip
           fi
       fi
    :: break
    od
}

init {
    atomic {
        run Writer(0);
        run Writer(RING);
        run Reader()
    }
}

ltl never_torn { [] !torn }
