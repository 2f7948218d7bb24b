// Compiled into every driver image of the project's kernel-driver build (rv_kernel_driver): the record
// that 64-bit Windows looks for before it loads a driver.
extern "C" __attribute__((visibility("default"))) const unsigned RvDriverSignature = 0x4E474953;
