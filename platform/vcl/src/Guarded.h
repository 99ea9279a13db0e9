#pragma once

#include <exception>
#include <functional>

// Where an exception that a handler throws is shown: the application sets it while it exists; without
// one the error box shows it with the program's title.
void SetHandlerExceptionSink(std::function<void(std::exception_ptr)> sink);

// Shows the exception through the sink, or in the error box when there is none.
void HandleHandlerException(std::exception_ptr error) noexcept;

// Exceptions must never unwind through Qt's event loop: every handler the library calls goes through here.
template <class Handler> bool CallGuarded(Handler&& handler) noexcept {
    try {
        handler();
        return true;
    } catch (...) {
        HandleHandlerException(std::current_exception());
        return false;
    }
}
