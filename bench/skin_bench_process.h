// The set-up the skin controls' benches share: a fresh machine directory, the panel's process with the
// skin test host's resources, and GDI+ started; torn down in reverse. A scene holds it as its first
// member, so that its dialog and images go before it.
#pragma once

#include <memory>

#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/process.h"

namespace bench {

class SkinBenchProcess {
 public:
  SkinBenchProcess() {
    sim::SetCurrentMachineDirectory(machine_.get());
    panel_testing::DefineSkinHostResources();
    process_ = sim::CreateUserProcess("Tessary");
    scope_ = std::make_unique<sim::ProcessScope>(process_);
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
  }
  ~SkinBenchProcess() {
    Gdiplus::GdiplusShutdown(token_);
    scope_.reset();
    sim::EndUserProcess(process_);
    sim::SetCurrentMachineDirectory(nullptr);
  }
  SkinBenchProcess(const SkinBenchProcess&) = delete;
  SkinBenchProcess& operator=(const SkinBenchProcess&) = delete;

  sim::MachineDirectory& Machine() { return *machine_; }

 private:
  std::unique_ptr<sim::MachineDirectory> machine_ = sim::MachineDirectory::CreateTemporary();
  PEPROCESS process_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
  ULONG_PTR token_ = 0;
};

// A 64 x 64 image with alpha: a translucent field and an opaque square.
inline std::unique_ptr<Gdiplus::Bitmap> MakeTranslucentTile() {
  auto image = std::make_unique<Gdiplus::Bitmap>(64, 64, Gdiplus::PixelFormat32bppARGB);
  Gdiplus::Graphics graphics(image.get());
  graphics.Clear(Gdiplus::Color(0x80306090));
  Gdiplus::SolidBrush brush{Gdiplus::Color(0xFFE0C040)};
  graphics.FillRectangle(&brush, 16, 16, 32, 32);
  return image;
}

}  // namespace bench
