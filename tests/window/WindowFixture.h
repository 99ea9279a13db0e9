#pragma once

#include "Chopsticks.h"
#include "ObjectDirectory.h"
#include "Patience.h"
#include "Unit1.h"
#include "table/Testing.h"
#include "vcl/TImage.h"

#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// The table window, shown and active, with a directory of the test's own for its chopsticks and the
// test's own handles to them.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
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
    }

    TImage* Image(const QString& name) const { return form->Client()->findChild<TImage*>(name); }
    DiningTableSeam Inside() const { return DiningTableSeam(*form); }

    std::optional<ObjectDirectory> directory;
    std::unique_ptr<TForm1> form;
    std::optional<ChopstickProbes> probes;
};
