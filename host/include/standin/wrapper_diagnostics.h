#ifndef CORVANE_HOST_INCLUDE_STANDIN_WRAPPER_DIAGNOSTICS_H_
#define CORVANE_HOST_INCLUDE_STANDIN_WRAPPER_DIAGNOSTICS_H_

// The stand-in client wrapper's diagnostics: one line each on standard
// error, as the real wrapper reports what it cannot deliver. They go through
// C stdio rather than iostreams, which would bring the whole of the C++
// locale machinery into every statically linked DLL that holds the wrapper.

#include <string>

namespace standin {

void WriteWrapperDiagnostic(const std::string& line);

// While true, the diagnostics of this copy of the wrapper are dropped (a
// fuzzer sends mostly undecodable messages, each worth one line).
void SilenceWrapperDiagnostics(bool silent);

}  // namespace standin

#endif  // CORVANE_HOST_INCLUDE_STANDIN_WRAPPER_DIAGNOSTICS_H_
