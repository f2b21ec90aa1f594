#pragma once
// A panel whose whole face is a two-colour gradient. With AutoHide it shows itself only while
// the pointer is over its area, looking every 100 ms.

#include "controls/Qor_base.h"

#include <QImage>
#include <QTimer>

class TQor_gradient : public TQor_Custom_Panel {
public:
    explicit TQor_gradient(QWidget* parent = nullptr);

    // Setting it also sets the panel's Color.
    TColor ColorStart() const { return FColorStart; }
    void SetColorStart(TColor value);
    TColor ColorEnd() const { return FColorEnd; }
    void SetColorEnd(TColor value);
    TGradientStyle GradientStyle() const { return FGradientStyle; }
    void SetGradientStyle(TGradientStyle value);
    // Kept as a setting and repaints; the bands follow the pixel size, so the picture stays.
    int NumberofColors() const { return FNumberofColors; }
    void SetNumberofColors(int value);
    // Shown only while the pointer is strictly inside the panel's area (the left column and
    // top row count as outside). The 100 ms check runs only while this is on.
    bool AutoHide() const { return FAutoHide; }
    void SetAutoHide(bool value);
    // Kept as settings only.
    bool ResizeHorizontal() const { return FResizeHorizontal; }
    void SetResizeHorizontal(bool value) { FResizeHorizontal = value; }
    bool ResizeVertical() const { return FResizeVertical; }
    void SetResizeVertical(bool value) { FResizeVertical = value; }

    // The 100 ms check: shows or hides the panel by the pointer's place.
    void AutoHideTick();
    // For the window that built the panel, once its properties are set: an auto-hiding panel
    // starts hidden.
    void Loaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TColor FColorStart = clBlack;
    TColor FColorEnd = clGray;
    TGradientStyle FGradientStyle = gsHorizontal;
    int FNumberofColors = 255;
    bool FAutoHide = false;
    bool FResizeHorizontal = false;
    bool FResizeVertical = false;
    QTimer FTimer;
    QImage FBitmap;
    TCanvas FCanvas{&FBitmap};
};
