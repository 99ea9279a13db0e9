/*
 * Builds the table window from the scene's pictures and the form description, then hands those
 * pictures to the dining table and to the accessible narration. The constructor creates every
 * picture and the button first, then gives the table references to the pictures it changes, and
 * then builds the AccessibleTable over the same components and the Busy flags. Clicking a
 * philosopher's "bez" picture asks how many seconds the meal takes and orders it. The button
 * orders everyone at once, closing ends all workers, and worker failures are passed back through
 * the event queue to be shown one box at a time.
 */
#include "Unit1.h"

#include "AccessibleTable.h"
#include "Unit1Form.h"
#include "pictures/Pictures.h"
#include "vcl/Exception.h"
#include "vcl/InputBox.h"
#include "vcl/StrToInt.h"
#include "vcl/TApplication.h"

#include <QMetaObject>

#include <array>
#include <string_view>

TForm1* Form1 = nullptr;

namespace {
// Caption, prompt and default answer of the box that asks for a meal's length.
const QString MealCaption = QStringLiteral("Filozof będzie jadł!");
const QString MealPrompt = QStringLiteral("Wpisz ile sekund potrzebuje na najedzenie się:");
const QString MealDefault = QStringLiteral("5");

// Which field each of the scene's pictures fills and which handler its click calls.
struct ImageBinding {
    std::string_view name;
    // Member to receive the created picture; onClick is null for pictures that take no clicks.
    TImage* TForm1::*field;
    void (TForm1::*onClick)(TObject*);
};

// One entry per scene picture, looked up by name rather than by position; only the five "bez"
// pictures get a click handler.
constexpr std::array<ImageBinding, scene::Pictures.size()> Images{{
    {"Stol", &TForm1::Stol, nullptr},
    {"F1je", &TForm1::F1je, nullptr},
    {"F1lewa", &TForm1::F1lewa, nullptr},
    {"F2je", &TForm1::F2je, nullptr},
    {"F2lewa", &TForm1::F2lewa, nullptr},
    {"F4lewa", &TForm1::F4lewa, nullptr},
    {"F4je", &TForm1::F4je, nullptr},
    {"F5je", &TForm1::F5je, nullptr},
    {"F3lewa", &TForm1::F3lewa, nullptr},
    {"F3je", &TForm1::F3je, nullptr},
    {"F5lewa", &TForm1::F5lewa, nullptr},
    {"F5bez", &TForm1::F5bez, &TForm1::F5bezClick},
    {"F4bez", &TForm1::F4bez, &TForm1::F4bezClick},
    {"F2bez", &TForm1::F2bez, &TForm1::F2bezClick},
    {"F1bez", &TForm1::F1bez, &TForm1::F1bezClick},
    {"F3bez", &TForm1::F3bez, &TForm1::F3bezClick},
    {"Pal1", &TForm1::Pal1, nullptr},
    {"Pal2", &TForm1::Pal2, nullptr},
    {"Pal3", &TForm1::Pal3, nullptr},
    {"Pal4", &TForm1::Pal4, nullptr},
    {"Pal5", &TForm1::Pal5, nullptr},
}};

// An index rather than a pointer: the sanitizers' checks make a compared address no constant.
constexpr int ImageIndexFor(std::string_view name) {
    return scene::IndexOfName(Images, name);
}

constexpr const ImageBinding& ImageFor(std::string_view name) {
    // Unless the static_assert below holds, the index could be negative; with it in place, at()
    // never fails for a scene picture's name.
    return Images.at(static_cast<std::size_t>(ImageIndexFor(name)));
}

constexpr bool EveryPictureHasItsField() {
    for (const scene::Picture& picture : scene::Pictures) {
        if (ImageIndexFor(picture.name) < 0)
            return false;
    }
    return true;
}
static_assert(EveryPictureHasItsField(), "each picture of the scene needs a field of TForm1");

// Each philosopher's pictures in the table's order (bez, lewa, je), and each chopstick's picture.
constexpr std::array<std::array<TImage * TForm1::*, 3>, PhilosopherCount> PhilosopherImages{{
    {&TForm1::F1bez, &TForm1::F1lewa, &TForm1::F1je},
    {&TForm1::F2bez, &TForm1::F2lewa, &TForm1::F2je},
    {&TForm1::F3bez, &TForm1::F3lewa, &TForm1::F3je},
    {&TForm1::F4bez, &TForm1::F4lewa, &TForm1::F4je},
    {&TForm1::F5bez, &TForm1::F5lewa, &TForm1::F5je},
}};
constexpr std::array<TImage * TForm1::*, PhilosopherCount> ChopstickImages{
    &TForm1::Pal1, &TForm1::Pal2, &TForm1::Pal3, &TForm1::Pal4, &TForm1::Pal5};
} // namespace

// Order matters: the fields must be filled before SetUpTable and the AccessibleTable read them.
TForm1::TForm1() {
    BuildFromDescription();
    SetUpTable();
    TableComponents heard{Stol, {}, {}, Button1};
    for (std::size_t i = 0; i < PhilosopherCount; ++i) {
        for (std::size_t role = 0; role < heard.philosophers[i].size(); ++role)
            heard.philosophers[i][role] = this->*PhilosopherImages[i][role];
        heard.chopsticks[i] = this->*ChopstickImages[i];
    }
    accessible_ = std::make_unique<AccessibleTable>(*this, heard, Busy);
}

TForm1::~TForm1() = default;

void TForm1::SetUpTable() {
    // Queued so the box is shown later from the window's own event loop, not inside the reporting
    // call; the message is copied into a QString first, and the leading int is not used.
    table_.OnWorkerFailure = [this](int, const std::string& message) {
        QMetaObject::invokeMethod(
            this, [this, text = QString::fromStdString(message)] { ShowWorkerFailure(text); },
            Qt::QueuedConnection);
    };
    std::array<PictureTriple, PhilosopherCount> philosophers{};
    std::array<PictureRef, PhilosopherCount> chopsticks{};
    // Role order matches PhilosopherImages, so each philosopher's triple lists bez, lewa, je.
    for (std::size_t i = 0; i < PhilosopherCount; ++i) {
        for (std::size_t role = 0; role < philosophers[i].size(); ++role)
            philosophers[i][role] = pictures_.Ref(this->*PhilosopherImages[i][role]);
        chopsticks[i] = pictures_.Ref(this->*ChopstickImages[i]);
    }
    table_.SetUpTable(philosophers, chopsticks);
}

void TForm1::BuildFromDescription() {
    using namespace Unit1Form;
    setObjectName(QStringLiteral("Form1"));
    SetCaption(QString::fromUtf16(Window.caption));
    SetBounds(Window.left, Window.top, Window.width, Window.height);
    SetColor(QColor::fromRgba(Window.color));
    SetFont(QString::fromUtf16(Window.fontName), Window.fontHeight);
    OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };

    // Pictures are created in the scene's order, which the form description gives as the stacking
    // order, so later ones lie above earlier ones.
    for (const scene::Picture& scenePicture : scene::Pictures) {
        const ImageBinding& d = ImageFor(scenePicture.name);
        const QString name =
            QString::fromLatin1(scenePicture.name.data(), static_cast<qsizetype>(scenePicture.name.size()));
        const scene::Rect& r = scenePicture.rect;
        auto* image = new TImage(this);
        image->setObjectName(name);
        image->SetBounds(r.left, r.top, r.width, r.height);
        image->SetAutoSize(true);
        const QImage picture = pictures::Bitmap(name);
        // A picture that cannot be read aborts construction of the window.
        if (picture.isNull())
            throw Exception(QStringLiteral("Nie można odczytać obrazka %1").arg(name));
        image->SetPicture(picture);
        // The sharper bitmap is loaded only when the picture asks for it.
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
    button->OnClick = [this](TObject* sender) { Button1Click(sender); };
    Button1 = button;
}

void TForm1::GiveMeal(int philosopher) {
    // A philosopher whose meal is still running is not asked again; the Busy index is philosopher
    // - 1, so philosopher 3 reads Busy[2].
    if (Busy[philosopher - 1] != 0)
        return;
    const QString text = InputBox(MealCaption, MealPrompt, MealDefault);
    // The typed text becomes the meal's length in seconds; an untouched box gives 5.
    table_.OrderMeal(philosopher, StrToInt(text));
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
    table_.OrderAllAtOnce();
    // Every philosopher from 1 to 5 is announced, whatever their Busy flag.
    for (int philosopher = 1; philosopher <= PhilosopherCount; ++philosopher)
        accessible_->MealOrdered(philosopher);
}

void TForm1::FormClose(TObject*, TCloseAction&) {
    table_.EndAll();
}

void TForm1::ShowWorkerFailure(const QString& message) {
    if (!Application)
        return;
    // Example: failure A is on screen and A and B arrive. A is still first in the list, so it is
    // dropped and only B is appended. Once A's box closes, A is removed and B is shown next.
    if (!workerFailures_.contains(message))
        workerFailures_.append(message);
    // The box's own loop takes the failures that come in while it is open.
    if (showingWorkerFailure_)
        return;
    showingWorkerFailure_ = true;
    while (!workerFailures_.isEmpty()) {
        Application->ShowException(Exception(workerFailures_.constFirst()));
        // Removed only after its box closes, so the failure on screen still counts as waiting and
        // a repeat of it is not queued.
        workerFailures_.removeFirst();
    }
    showingWorkerFailure_ = false;
}
