#pragma once

#include <QWidget>

#include <memory>

class AccessibleStatus;

// Holds a form's components at absolute places and keeps its minimum size at their bounding box, so
// that the scroll area around it shows scroll bars exactly when the components do not fit.
class ClientArea : public QWidget {
    Q_OBJECT

public:
    explicit ClientArea(QWidget* parent = nullptr);
    ~ClientArea() override;

    AccessibleStatus* Status() const { return status_.get(); }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateExtent();

    // Not a child: the area's children are its components, in their stacking order.
    std::unique_ptr<AccessibleStatus> status_;
};
