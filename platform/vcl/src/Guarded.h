#pragma once

#include <exception>

// Shows the exception through the application object, or in the error box when there is none yet.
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
