# The plugin's source files, named once for every build that compiles them:
# this repository's static layers (src/CMakeLists.txt) and the single DLL
# that a Flutter app builds (windows/CMakeLists.txt). Paths are relative to
# the repository root. A file added to src/ goes into one of these lists.

get_filename_component(CORVANE_ROOT_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The known meeting apps and the UTF-8/UTF-16 conversions.
set(CORVANE_CATALOGUE_SOURCES
  src/catalogue/known_apps.cc
  src/catalogue/text_conversion.cc
)
set(CORVANE_CATALOGUE_SOURCES_WINDOWS
  src/catalogue/text_conversion_win.cc
)
set(CORVANE_CATALOGUE_SOURCES_NATIVE)

# The worker thread and the detection pass.
set(CORVANE_MONITOR_SOURCES
  src/monitor/meeting_finder.cc
  src/monitor/meeting_monitor.cc
  src/monitor/meeting_tracker.cc
  src/monitor/pass_schedule.cc
)

# What touches the operating system.
set(CORVANE_PLATFORM_SOURCES
  src/platform/image_path.cc
)
set(CORVANE_PLATFORM_SOURCES_WINDOWS
  src/platform/consent_store_camera_probe_win.cc
  src/platform/consent_store_change_subscription_win.cc
  src/platform/core_audio_change_subscription_win.cc
  src/platform/core_audio_objects_win.cc
  src/platform/core_audio_session_probe_win.cc
  src/platform/image_name_comparison_win.cc
  src/platform/platform_services_win.cc
)
set(CORVANE_PLATFORM_SOURCES_NATIVE
  src/platform/image_name_comparison_native.cc
  src/platform/platform_services_native.cc
  src/platform/proc_entries_native.cc
  src/platform/pulse_audio_change_subscription_native.cc
  src/platform/pulse_audio_session_probe_native.cc
  src/platform/video_device_camera_probe_native.cc
  src/platform/video_device_change_subscription_native.cc
)

# The platform thread's message-only window, which the Windows embedding
# hands events to, and the timer it falls back on: Win32's, or natively the
# stand-in run loop's.
set(CORVANE_TIMERS_SOURCES
  src/platform/platform_timers.cc
)
set(CORVANE_TIMERS_SOURCES_WINDOWS
  src/platform/platform_message_window_win.cc
  src/platform/platform_timers_win.cc
)
set(CORVANE_TIMERS_SOURCES_NATIVE
  src/platform/platform_message_window_native.cc
  src/platform/platform_timers_native.cc
)

# The protocol, whatever the embedding: method calls, their arguments and
# answers, the event queue's rules.
set(CORVANE_PLUGIN_SOURCES
  src/plugin/channel_value.cc
  src/plugin/meeting_protocol.cc
  src/plugin/method_answer.cc
  src/plugin/method_arguments.cc
)

# The plugin on the Windows embedding's client wrapper, and its exported
# entry point (above both plugin and platform).
set(CORVANE_WINDOWS_EMBEDDING_SOURCES
  src/embedding/windows/corvane_plugin.cc
  src/embedding/windows/encodable_value_conversion.cc
)
set(CORVANE_WINDOWS_ENTRY_SOURCES
  src/embedding/windows/corvane_plugin_c_api.cc
)

# The plugin on the Linux embedding (flutter_linux), and its exported entry
# point.
set(CORVANE_LINUX_EMBEDDING_SOURCES
  src/embedding/linux/corvane_linux_plugin.cc
  src/embedding/linux/fl_value_conversion.cc
)
set(CORVANE_LINUX_ENTRY_SOURCES
  src/embedding/linux/corvane_plugin_c_api.cc
)

# The layers of each plugin library, from the bottom.
set(CORVANE_LINUX_LAYERS
  CATALOGUE MONITOR PLATFORM PLUGIN LINUX_EMBEDDING LINUX_ENTRY)
set(CORVANE_WINDOWS_LAYERS
  CATALOGUE MONITOR PLATFORM TIMERS PLUGIN WINDOWS_EMBEDDING WINDOWS_ENTRY)

# Sets `out` to the absolute paths of `layer`'s sources (one of the layers
# above) for the Windows build when `windows` is true, the native
# one otherwise.
function(corvane_layer_sources out layer windows)
  if(windows)
    set(platform_suffix WINDOWS)
  else()
    set(platform_suffix NATIVE)
  endif()
  set(result "")
  foreach(file ${CORVANE_${layer}_SOURCES} ${CORVANE_${layer}_SOURCES_${platform_suffix}})
    list(APPEND result "${CORVANE_ROOT_DIR}/${file}")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Every source of the plugin, all layers, for one library: the Windows DLL
# when `windows` is true.
function(corvane_plugin_sources out windows)
  if(windows)
    set(layers ${CORVANE_WINDOWS_LAYERS})
  else()
    set(layers ${CORVANE_LINUX_LAYERS})
  endif()
  set(result "")
  foreach(layer ${layers})
    corvane_layer_sources(layer_files ${layer} ${windows})
    list(APPEND result ${layer_files})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The mingw-w64 plugin DLL: named as MSVC names it (no "lib"), carrying its
# own C++ runtime, with unused functions and data dropped at link time and,
# in Release, stripped, so that it stays small. MSVC builds need none of
# this.
function(corvane_mingw_dll_settings target)
  set_target_properties(${target} PROPERTIES PREFIX "")
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(${target} PRIVATE -static -Wl,--gc-sections
                      $<$<CONFIG:Release,MinSizeRel>:-s>)
endfunction()
