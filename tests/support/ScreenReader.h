#pragma once

#include <QAccessible>

namespace tests {

// Sends what the program tells assistive technology to `handler`, as the platform's bridge would send it
// to a screen reader that listens: events reach the handler only while the bridge says that one listens.
// False when the platform has no bridge.
bool ListenAsAScreenReader(QAccessible::UpdateHandler handler);

} // namespace tests
