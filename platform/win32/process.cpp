/*
 * Makes and tears down simulated processes on top of the object manager's process contexts.
 * EndUserProcess works in two stages: first the steps that need the process as the current one,
 * inside a ProcessScope, then the removal of what other parts still keep about it.
 */
#include "platform/win32/process.h"

#include "platform/kernel/hal.h"
#include "platform/kernel/io.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/security.h"
#include "platform/win32/com.h"
#include "platform/win32/detour_table.h"
#include "platform/win32/module.h"
#include "platform/win32/paths.h"
#include "platform/win32/process_images.h"
#include "platform/win32/system_info.h"
#include "platform/win32/user_lifetime.h"

namespace sim {

PEPROCESS CreateUserProcess(const char* name, bool is32Bit) {
  SetAdministratorQuery(&ProcessIsAdministrator);  // the kernel's access checks ask the rights kept here
  PEPROCESS process = CreateProcessContext(name);
  if (process && is32Bit) SetProcess32Bit(process, true);
  return process;
}

void EndUserProcess(PEPROCESS process) {
  if (!CheckIrql(PASSIVE_LEVEL, __func__) || !process) return;
  ObReferenceObject(process);  // kept until its mappings are gone
  {
    ProcessScope scope(process);
    NotifyProcessEnd(process);
    EndProcessCom(process);
    EndProcessDetours(process);
    UnloadProcessModules(process);
    TerminateProcessContext(process);
    MmCleanProcessAddressSpace(process);
  }
  // ForgetProcessCommandLine erases by the object's address, so it runs while the reference is
  // held; a new process at a reused address would otherwise inherit the old line.
  ForgetProcessFolder(process);
  ForgetProcessRights(process);
  ForgetProcessPortAccess(process);
  ForgetProcessCommandLine(process);
  SetProcess32Bit(process, false);
  ObDereferenceObject(process);
}

}  // namespace sim
