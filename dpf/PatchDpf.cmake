# dpf_patched_copy(<source root> <destination>)
# Copies the plug-in framework's CMake helper, sources and symbol lists into
# <destination> and mends there, in the copied sources:
#
# - VST3 (DistrhoPluginVST3.cpp): with MIDI input, the wrapper puts 16 x 130
#   hidden MIDI-CC parameters before the plug-in's own, and tests a
#   parameter id against the end of that range with <= where the end is one
#   past it. The first real parameter then reads as 0 and cannot be set (in
#   a DAW: the mandolin's pluck amplitude stuck at 0, a silent plug-in). The
#   two tests become <.
# - CLAP (DistrhoPluginCLAP.cpp): a parameter event's id indexes the
#   parameter arrays unchecked; an id past the last parameter is now
#   ignored. Its descriptor gains the plug-in's home page and version.
#   Loading a state, it took the byte after a short read (a stream may
#   give fewer bytes than asked) from the previous read, and a stale 0
#   there cut a key or value in two: the bytes loaded then set no
#   parameter. The byte is now marked as no terminator after every read.
#   A change of latency (every rate from 88.2 kHz on, where the voices run
#   at half the rate or less) was reported through the host's latency
#   extension without asking whether the host has one: in a host without
#   it, deactivate() crashed. It is now reported only to a host that has it.
# - VST3 and CLAP state saving: each write of a stream that took fewer bytes
#   than offered went on from the state's first byte again, not from where
#   the last stopped (a host's stream may take "up to" the count). VST3
#   state loading had CLAP's stale-byte fault above; it has its mend.
# - The JACK standalone (DistrhoPluginJACK.cpp): a control change on channel
#   1 sets the first parameter whose MIDI CC hint is its number, and a
#   parameter without a hint holds 0, the framework's "none". A keyboard's
#   bank select (CC 0, often sent with a program change) then set the first
#   parameter, the mandolin's pluck amplitude at 0: a silent standalone.
#   Controls 0 and 32, which the framework calls no hint, now set none.
#
# Each mend must find the text it replaces: a framework version where it
# has changed stops the configuration, to be looked at again.

# Replaces `old` by `new` in the variable `var` of the caller; stops the
# configuration, naming `what`, if DPF no longer has `old` where the mend
# expects it.
function(_dpf_mend var old new what)
  string(FIND "${${var}}" "${old}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${from}: ${what} to mend is not where it was")
  endif()
  string(REPLACE "${old}" "${new}" mended "${${var}}")
  set(${var} "${mended}" PARENT_SCOPE)
endfunction()

function(dpf_patched_copy from to)
  file(REMOVE_RECURSE ${to}.tmp)
  file(COPY ${from}/cmake ${from}/distrho ${from}/utils/symbols ${from}/LICENSE DESTINATION ${to}.tmp)
  file(MAKE_DIRECTORY ${to}.tmp/utils)
  file(RENAME ${to}.tmp/symbols ${to}.tmp/utils/symbols)

  set(vst3 ${to}.tmp/distrho/src/DistrhoPluginVST3.cpp)
  file(READ ${vst3} text)
  set(old "            rindex <= kVst3InternalParameterMidiCC_end)\n")
  set(new "            rindex < kVst3InternalParameterMidiCC_end)\n")
  string(REPLACE "${old}" "${new}" mended "${text}")
  string(REGEX MATCHALL "rindex < kVst3InternalParameterMidiCC_end\\)\n" found "${mended}")
  list(LENGTH found n)
  if(NOT n EQUAL 2)
    message(FATAL_ERROR "${from}: the VST3 parameter test to mend is not where it was (found ${n} of 2)")
  endif()
  set(old "            res = v3_cpp_obj(stream)->write(stream, const_cast<char*>(buffer), size - wrtntotal, &wrtn);\n")
  _dpf_mend(mended "${old}"
            "            res = v3_cpp_obj(stream)->write(stream, const_cast<char*>(buffer) + wrtntotal, size - wrtntotal, &wrtn);\n"
            "the VST3 state writer")
  set(old "            DISTRHO_SAFE_ASSERT_INT_RETURN(read > 0, read, V3_INTERNAL_ERR);\n")
  _dpf_mend(mended "${old}" "${old}            buffer[read] = '\\xff';\n" "the VST3 state reader")
  file(WRITE ${vst3} "${mended}")

  set(clap ${to}.tmp/distrho/src/DistrhoPluginCLAP.cpp)
  file(READ ${clap} text)
  set(old "    void setParameterValueFromEvent(const clap_event_param_value* const event)\n    {\n")
  _dpf_mend(text "${old}" "${old}        if (event->param_id >= fCachedParameters.numParams)\n            return;\n"
            "the CLAP parameter event handler")
  _dpf_mend(text "        // TODO url\n        \"\",\n" "        sPlugin->getHomePage(),\n" "the CLAP descriptor's URL")
  set(old "            DISTRHO_SAFE_ASSERT_INT_RETURN(read >= 0, read, false);\n")
  _dpf_mend(text "${old}" "${old}            buffer[read] = '\\xff';\n" "the CLAP state reader")
  _dpf_mend(text "        // TODO version string\n        \"\",\n" "        DISTRHO_PLUGIN_VERSION_STRING,\n"
            "the CLAP descriptor's version")
  _dpf_mend(text "            wrtn = stream->write(stream, buffer, size - wrtntotal);\n"
            "            wrtn = stream->write(stream, buffer + wrtntotal, size - wrtntotal);\n" "the CLAP state writer")
  set(old "fHostExtensions.latency->changed(fHost);")
  string(REPLACE "${old}" "if (fHostExtensions.latency != nullptr) ${old}" text "${text}")
  string(REGEX MATCHALL "if \\(fHostExtensions.latency != nullptr\\)" found "${text}")
  list(LENGTH found n)
  if(NOT n EQUAL 2)
    message(FATAL_ERROR "${from}: the CLAP latency reports to mend are not where they were (found ${n} of 2)")
  endif()
  file(WRITE ${clap} "${text}")

  set(jack ${to}.tmp/distrho/src/DistrhoPluginJACK.cpp)
  file(READ ${jack} text)
  set(old "                        if (fPlugin.getParameterMidiCC(j) != control)\n")
  _dpf_mend(text "${old}"
            "                        if (control == 0 || control == 32 || fPlugin.getParameterMidiCC(j) != control)\n"
            "the standalone's control change handler")
  file(WRITE ${jack} "${text}")

  # Into place file by file, writing only what differs, so that a new
  # configuration rebuilds nothing.
  file(GLOB_RECURSE files RELATIVE ${to}.tmp ${to}.tmp/*)
  foreach(f ${files})
    configure_file(${to}.tmp/${f} ${to}/${f} COPYONLY)
  endforeach()
  file(REMOVE_RECURSE ${to}.tmp)
endfunction()
