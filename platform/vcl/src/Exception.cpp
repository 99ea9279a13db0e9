/*
 * Stores the message twice, as a QString and as UTF-8 bytes, so what() returns a pointer that
 * lives as long as the exception.
 */
#include "vcl/Exception.h"

Exception::Exception(const QString& message) : message_(message), utf8_(message.toUtf8()) {}

const char* Exception::what() const noexcept {
    return utf8_.constData();
}

QString ExceptionMessage(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->Message();
    return QString::fromUtf8(error.what());
}
