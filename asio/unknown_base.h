// The reference-counting base of the server's COM objects: a non-delegating unknown (so an object can be
// aggregated) and the server's count of live objects, which DllCanUnloadNow reads.
#pragma once

#include <atomic>

#include "platform/win32/com.h"

struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;
  virtual ~INonDelegatingUnknown() = default;
};

// Objects and class factories that live; the server may be unloaded only at zero.
extern std::atomic<long> g_liveObjects;

class CUnknownBase : public INonDelegatingUnknown {
 public:
  // `outer` is the aggregating object's unknown, or null for an object of its own.
  explicit CUnknownBase(IUnknown* outer);
  ~CUnknownBase() override;

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

 protected:
  // The three IUnknown calls of the object's interfaces go here.
  HRESULT OuterQueryInterface(REFIID iid, void** object);
  ULONG OuterAddRef();
  ULONG OuterRelease();

 private:
  // The non-delegating unknown as an IUnknown, handed out for IID_IUnknown.
  class OwnUnknown final : public IUnknown {
   public:
    explicit OwnUnknown(CUnknownBase* object) : object_(object) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
      return object_->NonDelegatingQueryInterface(iid, object);
    }
    ULONG AddRef() override { return object_->NonDelegatingAddRef(); }
    ULONG Release() override { return object_->NonDelegatingRelease(); }

   private:
    CUnknownBase* object_;
  };

  OwnUnknown ownUnknown_{this};
  IUnknown* outer_;  // the aggregating object's unknown, or &ownUnknown_
  std::atomic<long> references_{0};
};
