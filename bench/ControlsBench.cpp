// What painting costs the control library: a full repaint of each control at the sizes the
// windows use, and the gradient painter on a large rectangle in each style.
#include "controls/Qor_edit.h"
#include "controls/Qor_gradient.h"
#include "controls/Qor_grbutton.h"
#include "controls/Qor_label.h"
#include "controls/Qor_listbox.h"
#include "controls/Qor_memo.h"
#include "controls/Qor_progressbar.h"

#include <benchmark/benchmark.h>

#include <QImage>

namespace {

void BM_PaintGradient1000(benchmark::State& state) {
    QImage image(1000, 1000, QImage::Format_RGB32);
    TCanvas canvas(&image);
    const auto style = static_cast<TGradientStyle>(state.range(0));
    for (auto _ : state) {
        PaintGradient(canvas, {0, 0, 1000, 1000}, clSilver, clBlue, style);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PaintGradient1000)
    ->ArgName("style")
    ->Arg(gsHorizontal)
    ->Arg(gsVertical)
    ->Arg(gsEllipse)
    ->Unit(benchmark::kMicrosecond);

// One full repaint: the control's paint events (its own and its children's) drawing into an
// image of its size, as they draw into the window's backing store.
void Repaint(benchmark::State& state, QWidget& control) {
    QImage target(control.size(), QImage::Format_RGB32);
    target.fill(Qt::white);
    for (auto _ : state) {
        control.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_Button(benchmark::State& state) {
    // "Modify Selected Host" of the main window.
    TQor_grbutton button;
    button.resize(121, 22);
    button.SetColorBorder(clWhite);
    button.SetCaption("Modify Selected Host");
    Repaint(state, button);
}
BENCHMARK(BM_Button)->Unit(benchmark::kMicrosecond);

void BM_ButtonWithLed(benchmark::State& state) {
    TQor_grbutton button;
    button.resize(80, 22);
    button.SetCaption("LED");
    button.SetLedExists(true);
    Repaint(state, button);
}
BENCHMARK(BM_ButtonWithLed)->Unit(benchmark::kMicrosecond);

void BM_GradientPanel(benchmark::State& state) {
    // The main window's lower right corner.
    TQor_gradient panel;
    panel.resize(121, 114);
    panel.SetColorStart(clSilver);
    panel.SetColorEnd(clWhite);
    Repaint(state, panel);
}
BENCHMARK(BM_GradientPanel)->Unit(benchmark::kMicrosecond);

void BM_Edit(benchmark::State& state) {
    TQor_edit edit;
    edit.resize(121, 21);
    edit.SetText("time.kelvor.example");
    Repaint(state, edit);
}
BENCHMARK(BM_Edit)->Unit(benchmark::kMicrosecond);

void BM_ListBox(benchmark::State& state) {
    // The server list: the six built-in servers, or so many lines that 15 show beside a
    // scroll bar.
    TQor_listbox list;
    list.resize(292, 244);
    list.SetBorderStyle(bsNone);
    list.SetLineColorOdd(clSilver);
    list.SetSorted(true);
    for (int i = 0; i < state.range(0); ++i)
        list.Add("host" + std::to_string(i) + ".time.kelvor.example");
    list.SetItemIndex(3);
    Repaint(state, list);
}
BENCHMARK(BM_ListBox)->ArgName("lines")->Arg(6)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_Label(benchmark::State& state) {
    // The about box's version text, over a white parent.
    QWidget parent;
    parent.resize(169, 13);
    TQor_label label(&parent);
    label.SetAutoSize(false);
    label.setGeometry(0, 0, 169, 13);
    label.SetAlignment(taCenter);
    label.SetCaption("Rev. 1.2.0 (build 16)");
    Repaint(state, parent);
}
BENCHMARK(BM_Label)->Unit(benchmark::kMicrosecond);

void BM_ProgressBar(benchmark::State& state) {
    // The update window's status bar.
    TQor_progressbar bar;
    bar.resize(479, 25);
    bar.SetBorderWidth(2);
    bar.SetPosition(50);
    bar.SetCaption("testing");
    TFont font = bar.Font();
    font.Height = -16;
    font.Style = fsBold;
    bar.SetFont(font);
    Repaint(state, bar);
}
BENCHMARK(BM_ProgressBar)->Unit(benchmark::kMicrosecond);

void BM_Memo(benchmark::State& state) {
    // The update window's message list.
    TQor_memo memo;
    memo.resize(479, 156);
    memo.SetScrollBars(ssBoth);
    memo.SetWordWrap(false);
    for (int i = 0; i < 100; ++i)
        memo.AddLine("Message line " + std::to_string(i) + " of the update check");
    Repaint(state, memo);
}
BENCHMARK(BM_Memo)->Unit(benchmark::kMicrosecond);

} // namespace
