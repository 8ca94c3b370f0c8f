/*
 * Runs the update while the form is being built, so that by the time the form is shown only the
 * outcome is left to tell: FormShow reads it from LoadFailed, LoadError and LastRun, shows one
 * message and closes the form.
 */
#include "app/Unit1.h"

#include <new>
#include <string>

#include "app/Messages.h"
#include "engine/Update.h"
#include "framework/core/ErrorText.h"
#include "framework/core/Process.h"

TForm1* Form1 = nullptr;

const TFormDesign& Form1Design() {
    static const TFormDesign design = [] {
        TFormDesign d;
        d.Name = "Form1";
        d.Caption = "kqz.dat aktualisieren";
        d.Left = 210;
        d.Top = 400;
        d.Width = 318;
        d.Height = 53;
        d.AutoSize = true;
        d.BorderWidth = 5;
        d.Color = clBtnFace;
        d.Font.Name = "MS Sans Serif";
        d.Font.Height = -11;
        d.Font.Color = clWindowText;
        d.ProgressBar.Name = "ProgressBar1";
        d.ProgressBar.Left = 0;
        d.ProgressBar.Top = 0;
        d.ProgressBar.Width = 300;
        d.ProgressBar.Height = 16;
        d.ProgressBar.Min = 0;
        d.ProgressBar.Max = 100;
        d.ProgressBar.TabOrder = 0;
        return d;
    }();
    return design;
}

TForm1::TForm1() : TForm(Form1Design()), ProgressBar1(&progressBar1_) {
    LoadBar(progressBar1_, Form1Design().ProgressBar);
    OnShow = [this](TObject* sender) { FormShow(sender); };
    // An exception from here leaves the constructor, so there is no form left to show.
    RunUpdate();
}

void TForm1::FormShow(TObject*) {
    // Out of memory, the detail may not be had: the outcome still is shown.
    std::string detail;
    try {
        detail = LoadFailed ? DetailOf(LoadError, WorkingFolder()) : RunSummary(LastRun);
    } catch (const std::bad_alloc&) {
    }
    // LoadFailed is tested first, here and for the detail: LastRun is consulted only when loading
    // did not fail.
    ShowMessage(LoadFailed ? FilesMissingMessage : LastRun.unchanged ? UpToDateMessage : UpdatedMessage, detail);
    Close();
}
