#pragma once

#include <QObject>

// The sender of an event is the component that raised it.
using TObject = QObject;
