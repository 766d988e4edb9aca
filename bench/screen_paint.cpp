// Painting a 480 x 800 screen panel whose background is a JPEG of about
// 1 MB, offscreen: the first paint (the file read and decoded), and a
// repaint of the unchanged file. Reports ms per paint.
//
// Run: cmake --preset release && cmake --build --preset release --target bench_screen_paint
//      QT_QPA_PLATFORM=offscreen build/release/bench/bench_screen_paint
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "appfile/QuillonFile.h"
#include "appfile/gui/QuillonScreen.h"

namespace {

// A noisy picture, so that its JPEG stays large: about 1 MB.
QString WriteJpeg(const QString& path) {
  QImage img(1600, 1200, QImage::Format_RGB32);
  QRandomGenerator rng(7);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x)
      line[x] = qRgb((x + static_cast<int>(rng.bounded(64))) & 255,
                     (y + static_cast<int>(rng.bounded(64))) & 255, static_cast<int>(rng.bounded(256)));
  }
  img.save(path, "JPEG", 85);
  return path;
}

struct Scene {
  QTemporaryDir dir;
  appfile::TQuillonFile doc{nullptr};
  appfile::TActionScreen* screen = new appfile::TActionScreen(nullptr);
  appfile::TQuillonScreen panel;
  QImage target{480, 800, QImage::Format_ARGB32_Premultiplied};
  qint64 jpegBytes = 0;

  Scene() {
    QDir(dir.path()).mkpath("Images");
    jpegBytes = QFileInfo(WriteJpeg(dir.path() + "/Images/bg.jpg")).size();
    doc.FileName = (dir.path() + "/app.qlxx").toStdString();
    doc.AddAction(screen);
    screen->BackgroundImage = "bg.jpg";
    panel.resize(480, 800);
    panel.SetScreen(screen);
  }
  void Paint() { panel.render(&target); }
};

void BM_PaintFirst(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    state.PauseTiming();
    // A touched file is read and decoded again.
    appfile::TQuillonScreen fresh;
    fresh.resize(480, 800);
    fresh.SetScreen(s.screen);
    state.ResumeTiming();
    fresh.render(&s.target);
  }
  state.counters["jpeg_KiB"] = static_cast<double>(s.jpegBytes) / 1024;
}
BENCHMARK(BM_PaintFirst)->Unit(benchmark::kMillisecond);

void BM_Repaint(benchmark::State& state) {
  Scene s;
  s.Paint();
  for (auto _ : state) s.Paint();
  state.counters["jpeg_KiB"] = static_cast<double>(s.jpegBytes) / 1024;
}
BENCHMARK(BM_Repaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
