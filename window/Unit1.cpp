#include "Unit1.h"

#include "AccessibleTable.h"
#include "Unit1Form.h"
#include "pictures/Pictures.h"
#include "vcl/Exception.h"
#include "vcl/InputBox.h"
#include "vcl/StrToInt.h"
#include "vcl/TApplication.h"

#include <QMetaObject>

TForm1* Form1 = nullptr;

namespace {
const QString MealCaption = QStringLiteral("Filozof będzie jadł!");
const QString MealPrompt = QStringLiteral("Wpisz ile sekund potrzebuje na najedzenie się:");
const QString MealDefault = QStringLiteral("5");
} // namespace

TForm1::TForm1() {
    BuildFromDescription();
    OnWorkerFailure = [this](int, const std::string& message) {
        QMetaObject::invokeMethod(
            this, [this, text = QString::fromStdString(message)] { ShowWorkerFailure(text); },
            Qt::QueuedConnection);
    };
    std::array<PictureTriple, PhilosopherCount> philosophers{};
    std::array<PictureRef, PhilosopherCount> chopsticks{};
    for (std::size_t i = 0; i < PhilosopherCount; ++i) {
        for (std::size_t role = 0; role < philosophers[i].size(); ++role)
            philosophers[i][role] = Ref(this->*Unit1Form::PhilosopherImages[i][role]);
        chopsticks[i] = Ref(this->*Unit1Form::ChopstickImages[i]);
    }
    SetUpTable(philosophers, chopsticks);
    accessible_ = std::make_unique<AccessibleTable>(*this);
}

TForm1::~TForm1() = default;

void TForm1::BuildFromDescription() {
    using namespace Unit1Form;
    setObjectName(QStringLiteral("Form1"));
    SetCaption(QString::fromUtf16(Window.caption));
    SetBounds(Window.left, Window.top, Window.width, Window.height);
    SetColor(QColor::fromRgba(Window.color));
    SetFont(QString::fromUtf16(Window.fontName), Window.fontHeight);
    OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };

    for (const scene::Picture& scenePicture : scene::Pictures) {
        const ImageDescription& d = ImageFor(scenePicture.name);
        const QString name =
            QString::fromLatin1(scenePicture.name.data(), static_cast<qsizetype>(scenePicture.name.size()));
        const scene::Rect& r = scenePicture.rect;
        auto* image = new TImage(this);
        image->setObjectName(name);
        image->SetBounds(r.left, r.top, r.width, r.height);
        image->SetAutoSize(true);
        const QImage picture = pictures::Bitmap(name);
        if (picture.isNull())
            throw Exception(QStringLiteral("Nie można odczytać obrazka %1").arg(name));
        image->SetPicture(picture);
        image->SetSharpPicture([name] { return pictures::Bitmap(name, pictures::SharpScale); });
        if (d.onClick)
            image->OnClick = [this, handler = d.onClick](TObject* sender) { (this->*handler)(sender); };
        this->*d.field = image;
    }

    auto* button = new TButton(this);
    button->setObjectName(QString::fromUtf16(Button.name));
    button->SetCaption(QString::fromUtf16(Button.caption));
    button->SetTabOrder(Button.tabOrder);
    button->SetBounds(Button.bounds.left, Button.bounds.top, Button.bounds.width, Button.bounds.height);
    button->OnClick = [this, handler = Button.onClick](TObject* sender) { (this->*handler)(sender); };
    this->*Button.field = button;
}

void TForm1::GiveMeal(int philosopher) {
    if (Busy[philosopher - 1] != 0)
        return;
    const QString text = InputBox(MealCaption, MealPrompt, MealDefault);
    OrderMeal(philosopher, StrToInt(text));
    accessible_->MealOrdered(philosopher);
}

void TForm1::F1bezClick(TObject*) {
    GiveMeal(1);
}
void TForm1::F2bezClick(TObject*) {
    GiveMeal(2);
}
void TForm1::F3bezClick(TObject*) {
    GiveMeal(3);
}
void TForm1::F4bezClick(TObject*) {
    GiveMeal(4);
}
void TForm1::F5bezClick(TObject*) {
    GiveMeal(5);
}

void TForm1::Button1Click(TObject*) {
    OrderAllAtOnce();
    for (int philosopher = 1; philosopher <= PhilosopherCount; ++philosopher)
        accessible_->MealOrdered(philosopher);
}

void TForm1::FormClose(TObject*, TCloseAction&) {
    EndAll();
}

void TForm1::ShowWorkerFailure(const QString& message) {
    if (!Application)
        return;
    if (!workerFailures_.contains(message))
        workerFailures_.append(message);
    // The box's own loop takes the failures that come in while it is open.
    if (showingWorkerFailure_)
        return;
    showingWorkerFailure_ = true;
    while (!workerFailures_.isEmpty()) {
        Application->ShowException(Exception(workerFailures_.constFirst()));
        workerFailures_.removeFirst();
    }
    showingWorkerFailure_ = false;
}
