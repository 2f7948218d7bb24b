// The coefficient file reader: loads the thirteen scrambled room records of "RviFltr.dll" once, when
// the engine is made, and keeps them descrambled for the headphone room stage.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_coefficient_key.h"
#include "platform/base/types.h"

// Smallest record the room stage can parse: its fixed header up to the filters' count byte.
inline constexpr ULONG kFxCoefficientMinRecord = 71;

class CFxCoefficientReader {
 public:
  FX_ALLOCATED_CLASS

  CFxCoefficientReader() = default;
  ~CFxCoefficientReader() { FreeRecords(); }
  CFxCoefficientReader(const CFxCoefficientReader&) = delete;
  CFxCoefficientReader& operator=(const CFxCoefficientReader&) = delete;

  // 1 with the thirteen record pointers copied (the reader keeps them); 0 and a zeroed array when there
  // are none.
  LONG GetRecords(const UCHAR** records) const;
  void FreeRecords();

  // 1 when all thirteen records were read from "System\<name>" or else "System32\<name>" below the
  // system root. A record shorter than its fixed header, one that runs past the end of the file, a short
  // read or a failed allocation frees every record and answers 0.
  LONG LoadFilterFile(const char* fileName);

  // Length of a record as stored in its header.
  static ULONG RecordLength(const UCHAR* record);

 private:
  UCHAR* records_[kFxCoefficientRecords] = {};
};

inline constexpr char kFxCoefficientFileName[] = "RviFltr.dll";
