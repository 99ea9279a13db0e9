#pragma once

#include "Chopsticks.h"
#include "ModalWatcher.h"
#include "ObjectDirectory.h"
#include "Patience.h"
#include "Unit1.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"
#include "table/Testing.h"
#include "vcl/TImage.h"

#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// The table window, shown and active, with a directory of the test's own for its chopsticks and the
// test's own handles to them. A modal window that the test does not expect fails it at once.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        guard.emplace();
        directory.emplace("window-test");
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        probes.emplace();
    }

    void TearDown() override {
        form.reset();
        probes.reset();
        directory.reset();
        guard.reset();
    }

    // The deadlock, whatever the scheduling: the test holds all five chopsticks while everyone comes to
    // the table, then lays them down; each one's only waiter is the philosopher who has it on his left.
    void ForceDeadlock() {
        for (HANDLE probe : probes->All())
            ASSERT_EQ(WaitForSingleObject(probe, 0), WAIT_OBJECT_0);
        form->Button1->click();
        for (HANDLE probe : probes->All())
            ASSERT_EQ(kernel::testing::WaitForSleepers(probe, 1, tests::PatienceMs), 1);
        // Each philosopher who takes his left chopstick then waits for this thread to show it in his
        // hand, so none reaches for his right one before every left one is taken.
        for (HANDLE probe : probes->All())
            ReleaseSemaphore(probe, 1, nullptr);
        for (HANDLE probe : probes->All())
            ASSERT_EQ(kernel::testing::WaitForSleepersAtMost(probe, 0, tests::PatienceMs), 0);
        // Deadlocked once all five sleep, one on each chopstick; a philosopher who has left the table
        // shows at once that it will not come.
        const auto settled = [&] {
            for (int i = 0; i < PhilosopherCount; ++i)
                if (form->Busy[i] == 0)
                    return true;
            for (HANDLE probe : probes->All())
                if (kernel::testing::SleepersOn(probe) != 1)
                    return false;
            return true;
        };
        ASSERT_TRUE(QTest::qWaitFor(settled, tests::PatienceMs)) << "the table neither deadlocked nor ate";
        for (int i = 0; i < PhilosopherCount; ++i)
            ASSERT_NE(form->Busy[i], 0) << "philosopher " << i + 1 << " ate: the deadlock did not form";
    }

    TImage* Image(const QString& name) const { return form->Client()->findChild<TImage*>(name); }
    DiningTableSeam Inside() const { return DiningTableSeam(form->Table()); }

    std::optional<UnexpectedWindowGuard> guard;
    std::optional<ObjectDirectory> directory;
    std::unique_ptr<TForm1> form;
    std::optional<ChopstickProbes> probes;
};
