#include "panel/shell/pending_parts.h"

IDriverInstance* CDriverInstance::GetInstance() { return nullptr; }
void CDriverInstance::Release() {}

void DeleteUserProfiles() {}
