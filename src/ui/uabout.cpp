// The about box.
#include "ui/uabout.h"

#include "ui/Artwork.h"

#include "common/Defaults.h"
#include "common/Text.h"
#include "controls/MessageBoxes.h"
#include "controls/Qor_graphics.h"
#include "platform/ProgramFolder.h"

#include <QPainter>
#include <QPixmap>

namespace {

// Both the normal label font and its shadow font come from here; only the colour differs.
TFont SansSerif(TColor colour) {
    TFont font;
    font.Name = "MS Sans Serif";
    font.Height = -11;
    font.Color = colour;
    return font;
}

// The look both labels share.
void LabelLook(TQor_label& label, int x, int y, const std::string& caption) {
    // Each label is a fixed 169 by 13 box at x, y with centred text. Its shadow is drawn in the
    // button-face colour, offset by -2.
    label.SetAutoSize(false);
    label.setGeometry(x, y, 169, 13);
    label.SetAlignment(taCenter);
    label.SetCaption(caption);
    label.SetFont(SansSerif(clBlack));
    label.SetTransparent(true);
    label.SetColorMouse(clBlue);
    label.SetShadow(true);
    label.SetShadowOffset(-2);
    label.SetFontShadow(SansSerif(clBtnFace));
}

} // namespace

Tfabout::Tfabout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), Image1(new QLabel(this)),
      Qor_label2(new TQor_label(this)), Qor_label3(new TQor_label(this)),
      Qor_grbutton4(new TQor_grbutton(this)), ExecutablePath(::ExecutablePath()) {
    setWindowTitle("About..");
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    setFont(SansSerif(clWindowText).ToQFont());
    // The size encloses the children: the banner reaches x 253 and the button ends at y 133.
    setFixedSize(259, 141);
    CentreOnShow(*this);

    Image1->setGeometry(4, 4, 249, 46);
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap::fromImage(BannerImage())); // the main window's header

    // "Revision info" is only shown until the first show, when showEvent replaces it with the
    // version text.
    LabelLook(*Qor_label2, 40, 64, "Revision info");
    LabelLook(*Qor_label3, 40, 77, std::string(kMakerWebAddress));
    // The label links to the same address it displays.
    Qor_label3->SetGotoUrl(std::string(kMakerWebAddress));

    TQor_grbutton& ok = *Qor_grbutton4;
    ok.setGeometry(8, 111, 241, 22);
    ok.SetCaption("ok");
    ok.SetBorderWidth(2);
    ok.SetColorBorder(clBlack);
    TFont hover = ok.Font();
    hover.Color = clRed;
    hover.Style = fsBold;
    ok.SetFontMouseOver(hover);
    // close() hides the dialog, so the one instance can be shown again later.
    ok.OnClick = [this](TObject*) { close(); };
}

std::string Tfabout::RevisionText(const std::string& path, const TQor_files& files) {
    int major = 0, minor = 0, release = 0, build = 0;
    files.GetFileVersion(path, major, minor, release, build);
    return "Rev. " + IntToText(major) + "." + IntToText(minor) + "." + IntToText(release) +
           " (build " + IntToText(build) + ")";
}

void Tfabout::showEvent(QShowEvent* event) {
    // The caption is set before the base class shows the dialog, so each show displays the version
    // of the file as it is at that moment.
    Qor_label2->SetCaption(RevisionText(ExecutablePath, Qor_files1));
    QDialog::showEvent(event);
}
