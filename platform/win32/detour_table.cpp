/*
 * Keeps two maps under one lock: which implementation stands behind an entry, and which detour a
 * process has put on an entry. A call to a detourable function asks FindDetour, which looks under
 * the current process. Each change to the detours also refreshes an atomic count, so that calls
 * made while there are none need no lock.
 */
#include "platform/win32/detour_table.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace sim {
namespace {

struct DetourTable {
  std::mutex lock;
  std::map<void*, void*> implementations;                  // entry -> implementation
  std::map<std::pair<PEPROCESS, void*>, void*> detours;    // (process, entry) -> detour
  std::atomic<size_t> installed{0};                        // lets calls skip the lock while none is
};

// Created on first use, so registrations from static constructors work in any order, and never
// destroyed, because registration objects unregister from their destructors at exit.
DetourTable& Table() {
  static DetourTable* table = new DetourTable();
  return *table;
}

}  // namespace

void RegisterDetourEntry(void* entry, void* implementation) {
  DetourTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  table.implementations[entry] = implementation;
}

void UnregisterDetourEntry(void* entry) {
  DetourTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  table.implementations.erase(entry);
  // A module going away takes its detours with it; its address may be reused by the next instance.
  std::erase_if(table.detours, [&](const auto& item) { return item.first.second == entry; });
  // Set from the map's size while the lock is held, as after every change to detours. A count left
  // at 0 would hide installed detours from ProcessDetour.
  table.installed = table.detours.size();
}

void* DetourEntryImplementation(void* entry) {
  DetourTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.implementations.find(entry);
  return found == table.implementations.end() ? nullptr : found->second;
}

void* DetourEntryOfImplementation(void* implementation) {
  // Null stands for no implementation, so it must not match an entry registered with null.
  if (!implementation) return nullptr;
  DetourTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  // The map is keyed by entry, so this walks all of it. If several entries share an
  // implementation, the first in key order is returned.
  for (const auto& [entry, code] : table.implementations)
    if (code == implementation) return entry;
  return nullptr;
}

void SetProcessDetour(PEPROCESS process, void* entry, void* detour) {
  DetourTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  if (detour)
    table.detours[{process, entry}] = detour;
  else
    table.detours.erase({process, entry});
  table.installed = table.detours.size();
}

void* ProcessDetour(PEPROCESS process, void* entry) {
  DetourTable& table = Table();
  // Zero answers without the lock. Any other value only means that some process has a detour, so
  // the map still decides.
  if (table.installed.load() == 0) return nullptr;
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.detours.find({process, entry});
  return found == table.detours.end() ? nullptr : found->second;
}

void* FindDetour(void* entry) {
  if (Table().installed.load() == 0) return nullptr;
  return ProcessDetour(PsGetCurrentProcess(), entry);
}

void EndProcessDetours(PEPROCESS process) {
  DetourTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  // The key holds the bare process pointer. An entry left behind would apply to a later process
  // that got the same address.
  std::erase_if(table.detours, [&](const auto& item) { return item.first.first == process; });
  table.installed = table.detours.size();
}

}  // namespace sim
