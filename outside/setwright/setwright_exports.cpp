/*
 * Gives the one StandIn object a plain C surface. Apart from DllMain, each function passes its
 * arguments straight on, so locking, refusals and the call journal live in StandIn and no state is
 * kept here. Loading the DLL only records the module handle; ConfLibInit then builds the device
 * list and starts the notifier thread, and ConfLibUnInit ends both. The SetwrightTest exports
 * reach the same object, so what a test scripts or writes shows in the panel's next calls.
 */
#include "outside/setwright/setwright_exports.h"

#include "outside/setwright/setwright_test_hooks.h"
#include "outside/setwright/standin.h"
#include "platform/win32/module.h"

using setwright::StandIn;

extern "C" {
// Remembers the module, whose folder holds the device script; a module freed without ConfLibUnInit
// stops its notifier first.
BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) StandIn::Get().SetModule(instance);
  if (reason == DLL_PROCESS_DETACH && !reserved) StandIn::Get().UnInit();
  return TRUE;
}

int ConfLibInit(void) { return StandIn::Get().Init(); }
int ConfLibUnInit(void) { return StandIn::Get().UnInit(); }
int CreateDeviceList(void) { return StandIn::Get().CreateDeviceList(); }
int GetDeviceCount(int32_t dataFlow, int32_t* count) { return StandIn::Get().GetDeviceCount(dataFlow, count); }
int GetDeviceById(int32_t dataFlow, int32_t index, void* record) {
  return StandIn::Get().GetDeviceById(dataFlow, index, record);
}
int PropertyControl(SetwrightDeviceId id, const WCHAR* name, void** value, void** args, uint8_t set) {
  return StandIn::Get().PropertyControl(id, name, value, args, set);
}
// The second argument is left unnamed because its value has no effect.
int RegisterCallbackFunction(SetwrightCallback callback, int32_t) { return StandIn::Get().RegisterCallback(callback); }
int PlayTestSound(const WCHAR* wavePath, uint32_t channelMask, SetwrightDeviceId id) {
  return StandIn::Get().PlayTestSound(wavePath, channelMask, id);
}
int StopTestSound(void) { return StandIn::Get().StopTestSound(); }
int CloseTestSound(void) { return StandIn::Get().CloseTestSound(); }
void ShowAsioPanel(GUID clsid) { StandIn::Get().ShowAsioPanel(clsid); }
// Starting and stopping share one method, told apart by the flag, so both apply the same checks to
// the endpoint.
int RunListen2Device(SetwrightDeviceId id) { return StandIn::Get().Listen(id, true); }
int StopListen2Device(SetwrightDeviceId id) { return StandIn::Get().Listen(id, false); }

int SetwrightTest_Script(const WCHAR* section, const WCHAR* key, const WCHAR* value) {
  return StandIn::Get().Script(section, key, value);
}
int SetwrightTest_ExternalSet(SetwrightDeviceId id, const WCHAR* key, const void* value, const void* args) {
  return StandIn::Get().ExternalSet(id, key, value, args);
}
int SetwrightTest_JournalCount(void) { return StandIn::Get().JournalCount(); }
int SetwrightTest_JournalEntry(int index, SetwrightJournalEntry* entry) {
  return StandIn::Get().JournalEntry(index, entry);
}
void SetwrightTest_ClearJournal(void) { StandIn::Get().ClearJournal(); }
}
