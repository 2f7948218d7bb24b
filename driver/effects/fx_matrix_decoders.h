// The matrix decoders the module of the processing graph runs: registered once by whoever builds engines.
#pragma once

// Registers the Pl2x and Neo decoders with the matrix decoder module.
void FxRegisterMatrixDecoders();
