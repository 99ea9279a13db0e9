/*
 * The take, release and wait of a semaphore page (Counting.h, Counting.cpp, Blocking.h) and a take-away
 * by a tool with its rollback (TakeAwayFrom in Counting.h, TakeSlowly and RollBack in Counting.cpp),
 * checked exhaustively by SPIN for a small table: two chopsticks of maximum 1, three threads and a
 * holder, one take-away, one kill.
 *
 *   X (the debtor) takes N, then waits for W         like a philosopher on a deadlock cycle
 *   Y holds W from the start, gives it back at       the rest of the cycle, which lets go once the
 *   some moment                                      chopstick taken away has gone round
 *   Z takes N, uses it, gives it back                another copy's thread waiting for N, which may
 *                                                    take it before X takes it back
 *   P takes N away from X, at any moment             paleczki --release (its checks, not its reading)
 *   K kills Z or X, at any moment (or nobody)        kill -9, or a close: the process stops acting on
 *                                                    the page, and what it holds stays taken
 *
 * Memory is sequentially consistent here: the code uses seq_cst on every word this protocol reads
 * across threads. A futex wait is "sleep if the word still has the value seen", a wake wakes every
 * sleeper on the word.
 *
 * Each step names the code it stands for as "Model: <name>" comments there.
 */

#define N 0
#define W 1
#define MAX 1
#define NOBODY 0
#define X 1
#define Y 2
#define Z 3

byte count[2] = MAX;   /* SharedState::count, its count half */
byte wake[2];          /* SharedState::wake */
byte sleepers[2];      /* SharedState::sleepers */
byte lastTaker[2];     /* SharedState::lastTaker */
byte debtor[2];        /* SharedState::debtor */
byte rollback[2];      /* SharedState::rollback */

byte asleep[4];        /* the futex: 1 + the chopstick whose wake word the thread sleeps on */
bool killed[4];

/* Ghosts: who truly holds each chopstick, how often a debt was settled, whether P gave it back, and
   who is between raising a count and waking its sleepers. */
byte hand[2];
bool raising[4];
byte settled;
bool given;

/* TryTake (Counting.h): the compare-exchange of the count and the store of lastTaker. The store comes
   a moment later in the code; here it is one step, since P reads lastTaker only of a count that X
   took before his wait began. */
inline TryTake(c, me, ok) {
    d_step {
        if
        :: count[c] > 0 -> count[c]--; assert(hand[c] == NOBODY); hand[c] = me; lastTaker[c] = me; ok = true
        :: else -> ok = false
        fi
    }
}

/* Raise (Counting.cpp): the count goes up unless past the maximum; sleepers are woken by the wake word. */
inline Raise(c, me) {
    atomic {
        assert(count[c] < MAX);
        count[c]++;
        assert(hand[c] == me);
        hand[c] = NOBODY;
        raising[me] = true
    }
    if
    :: sleepers[c] != 0 ->
        wake[c]++;
        atomic {
            if :: asleep[X] == c + 1 -> asleep[X] = 0 :: else -> skip fi;
            if :: asleep[Y] == c + 1 -> asleep[Y] = 0 :: else -> skip fi;
            if :: asleep[Z] == c + 1 -> asleep[Z] = 0 :: else -> skip fi
        }
    :: else -> skip
    fi;
    raising[me] = false
}

/* FutexWait (Futex.cpp) inside BlockOnWord (Blocking.h): sleeps only if the word is still `seen`. */
inline Sleep(c, me, seen) {
    atomic {
        if
        :: wake[c] == seen -> asleep[me] = c + 1
        :: else -> skip
        fi
    }
end_asleep:
    asleep[me] == 0
}

/* AwaitCount (Counting.cpp): sleeps until a count lies there, without taking it. */
inline AwaitCount(c, me, seen) {
    sleepers[c]++;
    do
    :: seen = wake[c];
       if
       :: count[c] > 0 -> break
       :: else -> Sleep(c, me, seen)
       fi
    od;
    sleepers[c]--
}

/* TakeSlowly (Counting.cpp), with RollBack when the order in the page is the caller's. */
inline Take(c, other, me, ok, seen, owed) {
    TryTake(c, me, ok);
    if
    :: ok -> skip
    :: else ->
        sleepers[c]++;
        owed = false;
        do
        :: seen = wake[c];
           /* Model: Debtor.ready */
           if
           :: rollback[c] == me ->
               /* Model: Debtor.claim */
               atomic {
                   if
                   :: rollback[c] == me -> rollback[c] = NOBODY; owed = (debtor[other] == me)
                   :: else -> skip
                   fi
               }
           :: else -> skip
           fi;
           if
           :: owed -> break
           :: else -> TryTake(c, me, ok);
                      if
                      :: ok -> break
                      :: else -> Sleep(c, me, seen)
                      fi
           fi
        od;
        if
        :: owed ->
            do
            :: /* Model: Debtor.both */
               TryTake(c, me, ok);
               if
               :: ok ->
                   TryTake(other, me, ok);
                   if
                   :: ok ->
                       /* Model: Debtor.settle */
                       atomic {
                           if
                           :: debtor[other] == me -> debtor[other] = NOBODY; settled++
                           :: else -> skip
                           fi
                       }
                       break
                   :: else ->
                       /* Model: Debtor.giveBack */
                       Raise(c, me);
                       AwaitCount(other, me, seen)
                   fi
               :: else -> AwaitCount(c, me, seen)
               fi
            od
        :: else -> skip
        fi;
        sleepers[c]--
    fi
}

/* A philosopher: his first chopstick, then his second, eats, gives both back. */
proctype Philosopher(byte me; byte first; byte second) {
    bool ok; byte seen; bool owed;
    {
        Take(first, second, me, ok, seen, owed);
        Take(second, first, me, ok, seen, owed);
        /* Eating: with what he truly holds only. */
        assert(hand[first] == me && hand[second] == me);
        Raise(second, me);
        Raise(first, me)
    } unless { killed[me] }
}

/* Holds W from the start (init), gives it back at some moment. */
proctype Holder(byte me) {
    Raise(W, me)
}

/* A thread of another copy that waits for N alone. */
proctype Other(byte me) {
    bool ok; byte seen; bool owed;
    {
        Take(N, W, me, ok, seen, owed);
        assert(hand[N] == me);
        Raise(N, me)
    } unless { killed[me] }
}

/* TakeAwayFrom (Counting.h), as paleczki calls it under its lock: N away from X, who waits for W. */
proctype Paleczki() {
    bool cleared;
    /* Model: TakeAway.debt */
    atomic {
        if
        :: debtor[N] == NOBODY -> debtor[N] = X
        :: else -> goto refused
        fi
    }
    /* Model: TakeAway.held */
    if
    :: count[N] != 0 || lastTaker[N] != X -> debtor[N] = NOBODY; goto refused
    :: else -> skip
    fi;
    /* Model: TakeAway.order */
    atomic {
        if
        :: rollback[W] == NOBODY -> rollback[W] = X
        :: else -> debtor[N] = NOBODY; goto refused
        fi
    }
    /* Model: TakeAway.confirm: the reading after the order sees him asleep on W (or he took the order). */
    if
    :: asleep[X] == W + 1 -> skip
    :: else ->
        atomic {
            cleared = (rollback[W] == X);
            if :: cleared -> rollback[W] = NOBODY :: else -> skip fi
        }
        if
        :: cleared -> debtor[N] = NOBODY; goto refused
        :: else -> skip
        fi
    fi;
    /* Model: TakeAway.give */
    atomic {
        assert(count[N] < MAX);
        count[N]++;
        assert(hand[N] == X);
        hand[N] = NOBODY;
        given = true
    }
    if
    :: sleepers[N] != 0 ->
        wake[N]++;
        atomic {
            if :: asleep[X] == N + 1 -> asleep[X] = 0 :: else -> skip fi;
            if :: asleep[Y] == N + 1 -> asleep[Y] = 0 :: else -> skip fi;
            if :: asleep[Z] == N + 1 -> asleep[Z] = 0 :: else -> skip fi
        }
    :: else -> skip
    fi;
refused:
    skip
}

proctype Killer() {
    if
    :: killed[Z] = true
    :: killed[X] = true
    :: skip
    fi
}

/* No lost wake-up: when nothing can move any more, no living thread sleeps on a chopstick that lies
   on the table. Known exception: a process killed between raising a count and waking its sleepers
   (Raise, a few instructions) leaves them asleep; a futex wakes no one for a process that died. */
active proctype Stuck() {
end_watch:
    timeout && !(killed[X] && raising[X]) && !(killed[Z] && raising[Z]) ->
        assert(!(asleep[X] != 0 && !killed[X] && count[asleep[X] - 1] > 0));
        assert(!(asleep[Y] != 0 && !killed[Y] && count[asleep[Y] - 1] > 0));
        assert(!(asleep[Z] != 0 && !killed[Z] && count[asleep[Z] - 1] > 0));
        /* A debt that is still owed is owed by a thread that waits, not by one that ate without it. */
        assert(debtor[N] == NOBODY || killed[X] || asleep[X] != 0)
}

init {
    atomic {
        count[W] = 0;
        hand[W] = Y;
        lastTaker[W] = Y;
        run Philosopher(X, N, W);
        run Holder(Y);
        run Other(Z);
        run Paleczki();
        run Killer()
    }
}

ltl one_hand { [] (count[N] + (hand[N] != NOBODY) <= MAX && count[W] + (hand[W] != NOBODY) <= MAX) }
ltl count_max { [] (count[N] <= MAX && count[W] <= MAX) }
ltl settled_once { [] (settled <= 1) }
