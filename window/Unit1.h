#pragma once

#include "ImagePicture.h"
#include "table/DiningTable.h"
#include "vcl/TButton.h"
#include "vcl/TForm.h"
#include "vcl/TImage.h"

#include <QString>
#include <QStringList>

#include <memory>

class AccessibleTable;

// The table window: the pictures of the table, the philosophers and the chopsticks, the button that
// sends everyone to the table at once, and the table's state.
class TForm1 : public TForm {
    Q_OBJECT

public:
    TForm1();
    ~TForm1() override;

    TImage* Stol = nullptr;
    TImage* F1je = nullptr;
    TImage* F1lewa = nullptr;
    TImage* F2je = nullptr;
    TImage* F2lewa = nullptr;
    TImage* F4lewa = nullptr;
    TImage* F4je = nullptr;
    TImage* F5je = nullptr;
    TImage* F3lewa = nullptr;
    TImage* F3je = nullptr;
    TImage* F5lewa = nullptr;
    TImage* F5bez = nullptr;
    TImage* F4bez = nullptr;
    TImage* F2bez = nullptr;
    TImage* F1bez = nullptr;
    TImage* F3bez = nullptr;
    TImage* Pal1 = nullptr;
    TImage* Pal2 = nullptr;
    TImage* Pal3 = nullptr;
    TImage* Pal4 = nullptr;
    TImage* Pal5 = nullptr;
    TButton* Button1 = nullptr;

    void F1bezClick(TObject* sender);
    void F2bezClick(TObject* sender);
    void F3bezClick(TObject* sender);
    void F4bezClick(TObject* sender);
    void F5bezClick(TObject* sender);
    void Button1Click(TObject* sender);
    void FormClose(TObject* sender, TCloseAction& action);

    // The meals, the workers and the chopsticks of this window.
    DiningTable& Table() { return table_; }

private:
    void BuildFromDescription();
    void SetUpTable();
    void GiveMeal(int philosopher);
    void ShowWorkerFailure(const QString& message);

    // The parts in the order they must live: the pictures that the table changes are made before it and
    // go after it has ended its workers, and what tells the table by ear goes before both.
    ImagePictures pictures_;
    DiningTable table_;
    std::unique_ptr<AccessibleTable> accessible_;

public:
    // By index 0 to 4: 1 from the order of a meal until its worker has finished it, else 0.
    const BusyFlags& Busy = table_.Busy;

private:
    // Failures reported while one is shown wait here; one already waiting is not shown twice.
    QStringList workerFailures_;
    bool showingWorkerFailure_ = false;
};

extern TForm1* Form1;
