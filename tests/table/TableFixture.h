#pragma once

#include "Chopsticks.h"
#include "FakeTable.h"
#include "ObjectDirectory.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"
#include "table/DiningTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr auto Patience = Board::Patience;
inline constexpr DWORD PatienceMs = 30000;

class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        table = std::make_unique<DiningTable>();
        table->OnWorkerFailure = [this](int philosopher, const std::string& message) {
            std::lock_guard lock(failuresMutex_);
            failures_.push_back(std::to_string(philosopher) + ": " + message);
        };
        pictures.SetUp(*table);
        probes_.emplace();
        board.ClearLog();
    }

    void TearDown() override {
        table.reset();
        probes_.reset();
    }

    std::string Counts() const { return probes_->Counts(); }

    HANDLE Probe(int chopstick) const { return (*probes_)[chopstick]; }

    std::vector<std::string> Failures() {
        std::lock_guard lock(failuresMutex_);
        return failures_;
    }

    // Closes every handle of this process to the chopstick, so that opening it by name fails.
    void DropChopstick(int chopstick) {
        probes_.reset();
        CloseHandle(table->Chopsticks[chopstick - 1]);
        table->Chopsticks[chopstick - 1] = nullptr;
    }

    // Starts a worker for the philosopher outside the orders, counted as the orders count theirs.
    HANDLE StartBareWorker(int philosopher) {
        table->Running[philosopher - 1].fetch_add(1);
        DWORD id = 0;
        HANDLE worker =
            CreateThread(nullptr, 0, &PhilosopherWorker, &table->Records[philosopher - 1], 0, &id);
        if (!worker)
            table->Running[philosopher - 1].fetch_sub(1);
        return worker;
    }

    bool WaitForWorker(int philosopher) {
        return WaitForSingleObject(table->Workers[philosopher - 1], PatienceMs) == WAIT_OBJECT_0;
    }

    ObjectDirectory directory{"table-test"};
    Board board;
    FakePictures pictures{&board};
    std::unique_ptr<DiningTable> table;

private:
    std::optional<ChopstickProbes> probes_;
    std::mutex failuresMutex_;
    std::vector<std::string> failures_;
};
