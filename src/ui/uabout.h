#pragma once
// The about box: the product logo, the program's version read from its own executable at every
// show, and a link to the maker's web page.
//
// The program creates it once and shows it modally from "About.."; "ok" only hides it.

#include "controls/Qor_grbutton.h"
#include "controls/Qor_label.h"
#include "update/ProgramContext.h"
#include "update/Qor_files.h"

#include <QDialog>
#include <QLabel>

#include <string>

class Tfabout final : public QDialog {
public:
    explicit Tfabout(const ProgramContext& context, QWidget* parent = nullptr);

    QLabel* const Image1;
    TQor_label* const Qor_label2;
    TQor_label* const Qor_label3;
    TQor_grbutton* const Qor_grbutton4;
    TQor_files Qor_files1;

    // The file whose version the box shows: the running executable of the context.
    std::string ExecutablePath;

    // "Rev. 1.2.0 (build 16)" for the file's version record; zeros without one.
    static std::string RevisionText(const std::string& path, const TQor_files& files);

protected:
    void showEvent(QShowEvent* event) override;
};
