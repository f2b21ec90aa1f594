#pragma once
// The painted progress bar: the filled part shows a colour gradient, the empty part a
// background colour, with an optional border, step separators and a text (a caption or the
// value). Setting Position paints at once, so a loop that moves it is seen moving.

#include "controls/Qor_base.h"

#include <QImage>

class TQor_progressbar : public TQor_Custom_PaintBox {
public:
    explicit TQor_progressbar(QWidget* parent = nullptr);

    // Min <= Position <= Max after every change: a new Min pushes Max and Position up, a new Max
    // pushes Min and Position down. A value that is not a number is ignored.
    double Min() const { return FMin; }
    void SetMin(double value);
    double Max() const { return FMax; }
    void SetMax(double value);
    // Held within Min .. Max; paints before it returns.
    double Position() const { return FPosition; }
    void SetPosition(double value);
    // Segments the fill snaps to; 0: a continuous fill. Negative values are stored as 0.
    int Steps() const { return FSteps; }
    void SetSteps(int value);
    // Fills from the bottom up; paints before it returns.
    bool Vertical() const { return FVertical; }
    void SetVertical(bool value);
    // The gradient colour at the full end; paints before it returns.
    TColor ColorEnd() const { return FColorEnd; }
    void SetColorEnd(TColor value);
    // The gradient colour at the empty end.
    TColor ColorStart() const { return FColorStart; }
    void SetColorStart(TColor value);
    // The empty part.
    TColor ColorBack() const { return FColorBack; }
    void SetColorBack(TColor value);
    TColor ColorBorder() const { return FColorBorder; }
    void SetColorBorder(TColor value);
    // Border and separators; 0: none. A negative width reads 0 after the next paint.
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int value);
    // Show Position with two decimals and AddToText instead of Caption.
    bool ValueAsText() const { return FValueAsText; }
    void SetValueAsText(bool value);
    const std::string& AddToText() const { return FAddToText; }
    void SetAddToText(const std::string& value);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Paint();

    double FMin = 0;
    double FMax = 100;
    double FPosition = 0;
    TColor FColorBack = clBlack;
    TColor FColorStart = clLime;
    TColor FColorEnd = clRed;
    bool FValueAsText = false;
    std::string FAddToText = "%";
    bool FVertical = false;
    int FBorderWidth = 1;
    TColor FColorBorder = clGray;
    TAlignment FAlignment = taCenter;
    std::string FCaption;
    int FSteps = 0;
    // The off-screen picture; its canvas keeps the pen from one paint to the next.
    QImage FBitmap;
    TCanvas FCanvas{&FBitmap};
};
