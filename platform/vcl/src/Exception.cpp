#include "vcl/Exception.h"

Exception::Exception(const QString& message) : message_(message), utf8_(message.toUtf8()) {}

const char* Exception::what() const noexcept {
    return utf8_.constData();
}
