// The updater's one window. Constructing it performs the update run.
#pragma once

#include "app/Messages.h"
#include "framework/forms/Forms.h"

class TForm1 : public TForm {
public:
    TForm1();

    TProgressBar* ProgressBar1;
    void FormShow(TObject* Sender);

private:
    TProgressBar progressBar1_;
};

extern TForm1* Form1;

// The design stored with the program.
const TFormDesign& Form1Design();
