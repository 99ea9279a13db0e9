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
 * sleeper on the word. A sleeper sleeps on the page's wake word and on its lostWake word (futex_waitv);
 * a releaser puts its id into lostWake and names the word as its pending robust-futex operation while
 * it raises the count and wakes; the system, when the releaser dies meanwhile, marks the word
 * (OWNER_DIED) if it still holds the releaser's id and wakes one sleeper on it, who wakes the rest.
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
#define P 4
#define DIED 5

byte count[2] = MAX;   /* SharedState::count, its count half */
byte wake[2];          /* SharedState::wake */
byte sleepers[2];      /* SharedState::sleepers */
byte lastTaker[2];     /* SharedState::lastTaker */
byte debtor[2];        /* SharedState::debtor */
byte rollback[2];      /* SharedState::rollback */

byte asleep[4];        /* the futex: 1 + the chopstick whose wake word the thread sleeps on */
byte waitsOn[4];       /* ghost: 1 + the chopstick whose count the thread waits for, in its wait loop */
bool killed[4];
byte pending[4];       /* the robust list's list_op_pending: 1 + the chopstick whose lostWake it names */
bool rescued[4];       /* woken by the system on lostWake */
byte lostWake[2];      /* SharedState::lostWake: 0, the id of the last releaser, or DIED */
bit died[2];           /* lostWake was marked by the system: the one change of it that a sleeper needs
                          to see (the others only make him look again, which the model leaves out) */

/* Ghosts: who truly holds each chopstick, how often a debt was settled, whether P gave it back. */
byte hand[2];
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

/* Raise (Counting.cpp; its pending word is WakeOnDeath.h's, its wake the last step of Record in
   EventRing.h, WakeAfter in EventRing.cpp): the count goes up unless past the maximum; sleepers are
   woken by the wake word. */
inline Raise(c, me) {
    /* Model: Raise.pending */
    lostWake[c] = me;
    pending[me] = c + 1;
    /* Model: Raise.count */
    atomic {
        assert(count[c] < MAX);
        count[c]++;
        assert(hand[c] == me);
        hand[c] = NOBODY
    }
    /* Model: Raise.wake. A kill before it: the system wakes one sleeper on lostWake (Killer). */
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
    pending[me] = 0
}

/* FutexWait (Futex.cpp) inside BlockOnWord (Blocking.h): sleeps only if the word is still `seen`. */
inline Sleep(c, me, seen, lw) {
    atomic {
        if
        :: wake[c] == seen && died[c] == lw -> asleep[me] = c + 1
        :: else -> skip
        fi
    }
end_asleep:
    asleep[me] == 0;
    /* Model: Sleep.rescued: woken on lostWake, he wakes every sleeper on the wake word. */
    if
    :: rescued[me] ->
        rescued[me] = false;
        wake[c]++;
        atomic {
            if :: asleep[X] == c + 1 -> asleep[X] = 0 :: else -> skip fi;
            if :: asleep[Y] == c + 1 -> asleep[Y] = 0 :: else -> skip fi;
            if :: asleep[Z] == c + 1 -> asleep[Z] = 0 :: else -> skip fi
        }
    :: else -> skip
    fi
}

/* AwaitCount (Counting.cpp): sleeps until a count lies there, without taking it. */
inline AwaitCount(c, me, seen, lw) {
    sleepers[c]++;
    waitsOn[me] = c + 1;
    do
    :: lw = died[c];
       seen = wake[c];
       if
       :: count[c] > 0 -> break
       :: else -> Sleep(c, me, seen, lw)
       fi
    od;
    waitsOn[me] = 0;
    sleepers[c]--
}

/* TakeSlowly (Counting.cpp), with RollBack when the order in the page is the caller's. */
inline Take(c, other, me, ok, seen, lw, owed) {
    TryTake(c, me, ok);
    if
    :: ok -> skip
    :: else ->
        sleepers[c]++;
        waitsOn[me] = c + 1;
        owed = false;
        do
        :: lw = died[c];
           seen = wake[c];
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
                      :: else -> Sleep(c, me, seen, lw)
                      fi
           fi
        od;
        waitsOn[me] = 0;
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
                       AwaitCount(other, me, seen, lw)
                   fi
               :: else -> AwaitCount(c, me, seen, lw)
               fi
            od
        :: else -> skip
        fi;
        sleepers[c]--
    fi
}

/* A philosopher: his first chopstick, then his second, eats, gives both back. */
proctype Philosopher(byte me; byte first; byte second) {
    bool ok; byte seen; bit lw; bool owed;
    {
        Take(first, second, me, ok, seen, lw, owed);
        Take(second, first, me, ok, seen, lw, owed);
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
    bool ok; byte seen; bit lw; bool owed;
    {
        Take(N, W, me, ok, seen, lw, owed);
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
    lostWake[N] = P;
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

/* A kill: the thread acts no more. If its robust list names a pending operation, the system
   (handle_futex_death in its futex code) marks the word if the thread holds it and wakes one sleeper on
   it, or only wakes one if nobody holds it. */
inline Die(t) {
    atomic {
        killed[t] = true;
        if
        :: pending[t] != 0 && (lostWake[pending[t] - 1] == t || lostWake[pending[t] - 1] == 0) ->
            if
            :: lostWake[pending[t] - 1] == t -> lostWake[pending[t] - 1] = DIED; died[pending[t] - 1] = 1
            :: else -> skip
            fi;
            if
            :: asleep[X] == pending[t] && !killed[X] -> asleep[X] = 0; rescued[X] = true
            :: asleep[Y] == pending[t] -> asleep[Y] = 0; rescued[Y] = true
            :: asleep[Z] == pending[t] && !killed[Z] -> asleep[Z] = 0; rescued[Z] = true
            :: else -> skip
            fi
        :: else -> skip
        fi
    }
}

proctype Killer() {
    if
    :: Die(Z)
    :: Die(X)
    :: skip
    fi
}

/* No lost wake-up: when nothing can move any more, no living thread sleeps on a chopstick that lies
   on the table, also when a releaser was killed between raising a count and waking its sleepers. */
active proctype Stuck() {
end_watch:
    timeout ->
        assert(!(asleep[X] != 0 && !killed[X] && count[asleep[X] - 1] > 0));
        assert(!(asleep[Y] != 0 && !killed[Y] && count[asleep[Y] - 1] > 0));
        assert(!(asleep[Z] != 0 && !killed[Z] && count[asleep[Z] - 1] > 0));
        /* A debt that is still owed is owed by a thread that waits, not by one that ate without it. */
        assert(debtor[N] == NOBODY || killed[X] || asleep[X] != 0)
}

/* The LTL invariants below as one monitor, so that one exhaustive run checks them all: its assertion
   can be taken in every reachable state. */
active proctype Invariants() {
    assert(count[N] + (hand[N] != NOBODY) <= MAX && count[W] + (hand[W] != NOBODY) <= MAX);
    assert(count[N] <= MAX && count[W] <= MAX);
    assert(settled <= 1)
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

/* No lost wake-up: a living thread that waits for a chopstick lying on the table does not go on waiting
   while it lies there (it takes it, or another does), whoever was killed. Checked for acceptance cycles
   under weak fairness. */
#define lost(t) (waitsOn[t] != 0 && !killed[t] && count[waitsOn[t] - 1] > 0)
ltl no_lost_wakeup { [] ((lost(X) -> <> !lost(X)) && (lost(Z) -> <> !lost(Z))) }
