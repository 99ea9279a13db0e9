#pragma once

#include "vcl/TObject.h"

#include <QPushButton>

#include <functional>

// A push button; Space and Enter press it while it has the focus.
class TButton : public QPushButton {
    Q_OBJECT

public:
    explicit TButton(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }

    // The form gives the focus to the first button in this order when it is shown.
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order) { tabOrder_ = order; }

    bool Visible() const { return !isHidden(); }
    void SetVisible(bool visible) { setVisible(visible); }

    void SetBounds(int left, int top, int width, int height) { setGeometry(left, top, width, height); }

    std::function<void(TObject* sender)> OnClick;

private:
    int tabOrder_ = 0;
};
