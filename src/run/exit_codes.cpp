#include "run/exit_codes.h"

namespace tav {

std::string_view exit_message(ExitCode code) {
  switch (code) {
    case ExitCode::Done:
      return "";
    case ExitCode::NoSortf:
      return "SORTF must be on path for TAVINDEX to operate correctly";
    case ExitCode::NoTavdir:
      return "Environment variable TAVDIR must be set for TAVINDEX to operate";
    case ExitCode::NotConfigured:
      return "System not configured correctly";
    case ExitCode::IndexCurrent:
      return "Index file is current";
    case ExitCode::IndexRunFailed:
      return "Index run failed: ";
  }
  return "";
}

}  // namespace tav
