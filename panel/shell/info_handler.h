// The information dialog and its detail window: the codec, driver, firmware and DirectX texts, the panel's
// own version and the logos of the effect families the card offers; the detail window lists the installed
// modules from "Information.info" in a scrolling panel.
#pragma once

#include <string>
#include <vector>

#include "panel/shell/base_handler.h"

class IInfoHandler {
 public:
  // Runs the detail window modally over the dialog that hosts this handler.
  virtual void ShowDetailWindow() = 0;
  virtual void CloseCancel() = 0;
  virtual void CloseOk() = 0;

 protected:
  ~IInfoHandler() = default;
};

// The panel's own version, as in its version resource.
inline constexpr char16_t kPanelVersionText[] = u"3.0.0.6";

// The logo element shown when the card offers that feature on any device; several rows may name one logo.
struct InfoLogoRow {
  const char16_t* logo;
  const char16_t* feature;
};
inline constexpr InfoLogoRow kInfoLogos[] = {
    {u"LogoDolby", u"DolbyPLIIx"},
    {u"LogoDolby", u"DolbyHPVS"},
    {u"LogoDolby", u"DolbyPCEEv4"},
    {u"LogoDTS", u"DTSUltraPCII"},
    {u"LogoDTS", u"DTSSS"},
    {u"LogoDTS", u"DTSNeoPC"},
    {u"LogoVexo", u"VexoSurroundSpeakers"},
    {u"LogoVexo", u"VexoSurroundHeadPhone"},
    {u"LogoSoundRadar", u"SoundRadar"},
    {u"LogoSmartVolume", u"SVN"},
};

// The entries of the module lines in `bytes`, three a module (name, version, date) as far as each line
// holds them. Only the first 255 characters of a line are read; the rest of a longer line is passed over.
// Text is converted with the system code page.
std::vector<std::u16string> ParseModuleList(const std::string& bytes);

class CInfoHandler : public CBaseHandler, public IInfoHandler {
 public:
  // TRUE for the information dialog, FALSE for its detail window.
  explicit CInfoHandler(BOOL bMainDialog);

  void OnInitialize() override;
  BOOL IsControlEnabled(const std::u16string& name) override;
  BOOL OnButtonClick(const std::u16string& name) override;

  void ShowDetailWindow() override;
  void CloseCancel() override;
  void CloseOk() override;

  // Fills the module list from the module folder's "Information.info"; empty when it cannot be read.
  void ReadModuleList();
  const std::vector<std::u16string>& GetModuleList() const { return m_modules; }

 private:
  void InitializeInfo();
  void InitializeDetail();
  void ShowLogos();
  void EndHostDialog(int result);
  void ScrollList(BOOL bForward);

  BOOL m_bMainDialog;
  std::vector<std::u16string> m_modules;
  int m_nScrollPos = 0;
};
