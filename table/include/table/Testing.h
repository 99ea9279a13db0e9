#pragma once

// A seam for tests only; the program never uses it.

#include "table/DiningTable.h"

// The state behind a table's public face, for the tests that check it or bring a case about.
class DiningTableSeam {
public:
    explicit DiningTableSeam(DiningTable& table)
        : Busy(table.busy_), EatSeconds(table.eatSeconds_), Pictures(table.pictures_),
          PhilosopherIndex(table.philosopherIndex_), Chopsticks(table.chopsticks_), Workers(table.workers_),
          Records(table.records_), Running(table.running_) {}

    std::array<BusyFlag, PhilosopherCount>& Busy;
    std::array<EatTime, PhilosopherCount>& EatSeconds;
    std::array<PictureTriple, PhilosopherCount>& Pictures;
    std::array<std::int32_t, PhilosopherCount>& PhilosopherIndex;
    std::array<HANDLE, PhilosopherCount>& Chopsticks;
    std::array<HANDLE, PhilosopherCount>& Workers;
    std::array<PhilosopherRecord, PhilosopherCount>& Records;
    std::array<WorkerCount, PhilosopherCount>& Running;
};
