/*
 * Routes exceptions caught from handlers to one replaceable sink held in a file-local function
 * object. When no sink is set, they go to the error box, titled from the program's file path.
 */
#include "Guarded.h"

#include "vcl/ErrorBox.h"

#include <QCoreApplication>

#include <utility>

namespace {
std::function<void(std::exception_ptr)> handlerExceptionSink;
} // namespace

void SetHandlerExceptionSink(std::function<void(std::exception_ptr)> sink) {
    handlerExceptionSink = std::move(sink);
}

void HandleHandlerException(std::exception_ptr error) noexcept {
    if (handlerExceptionSink)
        handlerExceptionSink(error);
    else
        ShowErrorBox(ProgramTitle(QCoreApplication::applicationFilePath()), error);
}
