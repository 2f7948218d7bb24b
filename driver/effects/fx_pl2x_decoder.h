// CFxPl2xDecoder: the active matrix decoder. In steps of 8 frames a log-domain level detector measures
// left/right and centre/surround dominance of the feedback-cancelled input, a control stage turns them
// into seven gains, and the output matrix (the base matrix plus six gain-weighted corrections) ramps to
// its new value over the next 8 frames. The audio path runs 5 ms behind the detector.
//
// Internal lines hold 128 frames, the module hands at most that much per call. Delay and look-ahead lines
// are sized from the processing rate at Init, so processing rates above 48 kHz keep their full delays.
#pragma once

#include "driver/effects/fx_pl2x_tables.h"
#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_decoder_module.h"
#include "driver/engine/fx_phase_splitter.h"

class CFxPl2xDecoder final : public IFxPl2xDecoder {
 public:
  FX_ALLOCATED_CLASS

  static constexpr ULONG kMaxFrames = 128;
  static constexpr int kOutputs = 8;
  static constexpr ULONG kStep = 8;  // frames per detector and control step

  explicit CFxPl2xDecoder(CFxEngine* engine);
  ~CFxPl2xDecoder() override;

  // IFxPl2xDecoder
  HRESULT Init(ULONG layout, ULONG instance, ULONG rate) override;
  void SetEnable(ULONG enable) override;
  void SetMode(ULONG mode) override;
  void SetControls(ULONG dimension, ULONG centreWidth, ULONG panorama) override;
  void SetOptions(const ULONG* options) override;
  void Decode(float* const* lines, ULONG lineCount, ULONG frames) override;
  void DecodeRear(const float* left, const float* right, float* const* outputs, ULONG frames) override;

  void SetDimension(ULONG value);
  void SetWidth(ULONG value);
  void SetSwitch(ULONG on);

  // The decoder's own outputs o0..o7 of the last block (unit scale, before delays and splitters).
  const double* Output(int k) const { return lines_[k]; }
  double LeftRightControl() const { return v_; }
  double CentreSurroundControl() const { return c_; }
  double DetectorGain(int k) const { return detector_[k]; }  // gL, gR, gC, gS

 private:
  struct Biquad {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double Run(const FxPl2xBiquad& f, double x) {
      const double y = -f.a1 * y1 - f.a2 * y2 + f.b0 * x + f.b1 * x1 + f.b2 * x2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      return y;
    }
  };
  // A block delay of D frames: the scaled block goes in D values deep, the oldest block comes out.
  // The line as a whole moves along by a block each call, but only its first D values do: from D on it
  // keeps what was last written there, which a later, longer D reads. So the D values live in a ring and
  // the rest of the line in `tail`, and a change of D moves the values between them. Every value leaves
  // narrowed to a float and nothing else reads it, so the line holds it narrowed.
  struct BlockDelay {
    float* ring = nullptr;  // `capacity` values, the line's value j at (head + j) % capacity, j < length
    float* tail = nullptr;  // `capacity` values, the line's value j at j, j >= length
    ULONG capacity = 0;
    ULONG head = 0;
    ULONG length = 0;
    // The last block, which belongs in the tail at D, stays only in the ring (`lastFrames` values from
    // `lastAt`) until D changes or a shorter block would leave part of it unwritten.
    ULONG lastAt = 0;
    ULONG lastFrames = 0;
    void Clear();
    void Run(const double* in, double scale, float* out, ULONG frames, ULONG delay);

   private:
    void KeepLastBlock();
    void Resize(ULONG delay);
  };

  void Release();
  void Configure();
  void FirstConfiguration();
  // A step's rotated input pair and the detector band's filtered left/right values.
  struct StepInput {
    double left[kStep], right[kStep];
    double filtered[kStep][2];
  };
  void RunBlock(const float* left, const float* right, ULONG frames);
  // The block's steps. Each runs `ahead(first, step, split, k1, k2)` before its chain of envelopes and
  // control, with the previous step's control values, and `after(...)` once its control is done. The
  // sixteen-lane form is built for those processors as a whole; it runs the outputs ahead, the ramp and
  // the rows in registers. `Detector` runs the detector's band filters.
  template <class Detector, class Ahead, class After>
  void RunSteps(ULONG steps, Ahead ahead, After after);
  void RunStepsSixteen(ULONG steps);
  void Rotate(ULONG first, StepInput& step);
  template <class Detector>
  void Detect(ULONG first, StepInput& step);
  void RampMatrix(double (*m)[kStep]);
  // The controls, the detector's gains and the input balance; beside(0) .. beside(3) run between its
  // stages.
  template <class Detector, class Beside>
  void StepControl(Beside beside);
  void StepMatrix();  // the matrix the next step ramps to
  // The look-ahead and the output rows of the step, with the previous step's split and its factors.
  void StepOutputs(ULONG first, StepInput& step, const double (*m)[kStep], double split, double k1,
                   double k2);
  // The same with the ramping matrix and each of the step's rows in one register, where the processor
  // has sixteen-lane vectors; it moves the matrix on by the step itself.
  void RampedStepOutputsSixteen(ULONG first, StepInput& step, double split, double k1, double k2);
  void LookAheadByValues(StepInput& step, ULONG& ahead, ULONG& pos);  // where the look-ahead wraps
  // The surround low-pass or the shelves, recursions that run value by value.
  bool FiltersOutputs() const { return o_ == 2 || (o_ == 1 && p_ == 0); }
  void FilterOutputs(double (*o)[kStep]);
  void WriteFront(float* const* lines, ULONG lineCount, ULONG frames, double scale);
  double Scale() const;

  CFxEngine* engine_;
  CFxParams* params_;
  CFxPhaseSplitter* splitters_[4] = {};
  void* memory_ = nullptr;  // the look-ahead line and the four surround/back delay lines (ring and tail)

  ULONG instance_ = 0;
  ULONG rate_ = 0;
  ULONG enable_ = 0;
  ULONG mode_ = 3, dimension_ = 7, width_ = 3, panorama_ = 0;
  ULONG opt0_ = 0, opt1_ = 0, opt2_ = 0, invOpt3_ = 0;
  ULONG layout_ = 0;
  int rateCode_ = 2;
  ULONG delayCapacity_ = 0;  // frames each surround/back delay line holds beyond one block
  ULONG lookCapacity_ = 0;   // values of the circular look-ahead line
  ULONG lookPos_ = 0;
  ULONG lookLength_ = 0;     // M

  double lines_[kOutputs][kMaxFrames] = {};
  BlockDelay delays_[4];  // surround left, surround right, back left, back right
  double* look_ = nullptr;

  // derived configuration
  ULONG m_ = 0, o_ = 0, t_ = 1, s_ = 0, p_ = 0, w_ = 0, h_ = 7, l_ = 3, g_ = 0, outputs_ = 6, r_ = 0;
  bool configured_ = false;

  double inL_ = 0, inR_ = 0;
  double detector_[4] = {};  // gL, gR, gC, gS
  double e1_ = 0, e2_ = 0, split_ = 0, k1_ = 1, k2_ = 1;
  double mat_[kPl2xMatrixValues] = {}, inc_[kPl2xMatrixValues] = {};
  double env_[4] = {};  // EL, ER, EC, ES
  double v_ = 0, c_ = 0, y10_ = 0, y11_ = 0, y12_ = 0;
  // The detector's low-pass then high-pass, left and right side by side: x1, x2, y1, y2 of each.
  double detectorState_[8][2] = {};
  Biquad lowPass_;
  double shelfX_[4] = {}, shelfY_[4] = {};
  LONG holdCounter_ = 0;
  const FxPl2xRateRecord* record_ = nullptr;
  const double (*tables_)[kPl2xMatrixValues] = nullptr;
  double outputGain_ = 1.0;
};
