# Checks of the flutter_linux stand-in that need a compiler or nm rather than
# a test program; run by ctest as `cmake -P` with:
#   -DMODE=headers -DCOMPILER=... -DCXX_COMPILER=... -DHEADERS=<dir of flutter_linux/>
#       -DINCLUDES=<include dirs, separated by |> -DWORK=<scratch dir>
#     Every fl_*.h refuses to be included on its own, as the real ones do,
#     compiles on its own where the library is built (FLUTTER_LINUX_COMPILATION),
#     and the umbrella compiles in strict C11 with every warning an error;
#     with the engine's test control (standin/fl_engine.h), which the app
#     build's runner includes, it does so in C11 and in C++14 as well.
#   -DMODE=exports -DNM=... -DLIBRARY=<path of libflutter_linux_gtk.so>
#     The library exports the flutter_linux API and the stand-in's test
#     control and nothing else.
cmake_minimum_required(VERSION 3.16)

if(MODE STREQUAL "headers")
  string(REPLACE "|" ";" include_dirs "${INCLUDES}")
  set(flags -fsyntax-only -std=c11 "-I${HEADERS}/..")
  foreach(dir ${include_dirs})
    list(APPEND flags "-isystem${dir}")
  endforeach()
  # The refusal must be an error of its own, not a warning made one.
  set(strict ${flags} -Wall -Wextra -Wpedantic -Werror)
  file(MAKE_DIRECTORY "${WORK}")
  file(GLOB headers RELATIVE "${HEADERS}" "${HEADERS}/fl_*.h")
  list(LENGTH headers count)
  if(count LESS 13)
    message(FATAL_ERROR "found only ${count} fl_*.h headers in ${HEADERS}")
  endif()
  set(failures "")
  foreach(header ${headers})
    set(source "${WORK}/${header}.c")
    file(WRITE "${source}" "#include <flutter_linux/${header}>\n")
    execute_process(COMMAND "${COMPILER}" ${flags} "${source}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(status EQUAL 0 OR NOT out MATCHES "Only <flutter_linux/flutter_linux.h> can be included directly")
      string(APPEND failures "${header} alone: status ${status}: ${out}\n")
    endif()
    execute_process(COMMAND "${COMPILER}" ${strict} -DFLUTTER_LINUX_COMPILATION "${source}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
      string(APPEND failures "${header} with FLUTTER_LINUX_COMPILATION: ${out}\n")
    endif()
  endforeach()
  set(source "${WORK}/umbrella.c")
  file(WRITE "${source}" "#include <flutter_linux/flutter_linux.h>\n"
             "#ifdef __FLUTTER_LINUX_INSIDE__\n#error the umbrella leaks its guard\n#endif\n"
             "int main(void) { g_autoptr(FlValue) v = fl_value_new_null(); return fl_value_get_type(v); }\n")
  execute_process(COMMAND "${COMPILER}" ${strict} "${source}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(APPEND failures "flutter_linux.h: ${out}\n")
  endif()
  # What an app's runner includes: C like the real headers, and clean at the
  # app template's C++14, which clang (the compiler `flutter build linux`
  # uses) also takes as its default.
  string(REPLACE "-std=c11" "-std=c++14" strict_cxx14 "${strict}")
  string(CONCAT runner_source
         "#include <flutter_linux/flutter_linux.h>\n#include <standin/fl_engine.h>\n"
         "int main(void) { return stand_in_fl_engine_get_type() == 0; }\n")
  foreach(language c cxx)
    if(language STREQUAL "c")
      set(source "${WORK}/runner_headers.c")
      set(command "${COMPILER}" ${strict})
    else()
      set(source "${WORK}/runner_headers.cc")
      set(command "${CXX_COMPILER}" ${strict_cxx14})
    endif()
    file(WRITE "${source}" "${runner_source}")
    execute_process(COMMAND ${command} "${source}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
      string(APPEND failures "the runner's headers as ${source}: ${out}\n")
    endif()
  endforeach()
  if(failures)
    message(FATAL_ERROR "${failures}")
  endif()
  message(STATUS "${count} headers checked")
elseif(MODE STREQUAL "exports")
  execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed: ${err}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${out}")
  set(exported "")
  set(strays "")
  foreach(line ${lines})
    string(REGEX REPLACE "^.* " "" symbol "${line}")
    list(APPEND exported "${symbol}")
    if(NOT symbol MATCHES "^(fl_|stand_in_)")
      list(APPEND strays "${symbol}")
    endif()
  endforeach()
  if(strays)
    message(FATAL_ERROR "exported beyond the API: ${strays}")
  endif()
  foreach(symbol fl_value_new_null fl_value_lookup_string fl_method_channel_new
                 fl_method_call_respond_success fl_event_channel_send
                 fl_binary_messenger_send_response fl_plugin_registrar_get_messenger
                 fl_plugin_registry_get_registrar_for_plugin fl_method_channel_get_type
                 fl_standard_method_codec_new stand_in_fl_engine_new)
    if(NOT symbol IN_LIST exported)
      message(FATAL_ERROR "${symbol} is not exported")
    endif()
  endforeach()
  list(LENGTH exported count)
  message(STATUS "${count} symbols exported, all of the API")
else()
  message(FATAL_ERROR "MODE must be headers or exports")
endif()
