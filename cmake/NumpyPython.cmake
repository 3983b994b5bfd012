# INSTRUMENTS_NUMPY_PYTHON: a Python 3 that has numpy (Debian:
# python3-numpy), which the checks written in Python need; empty if none.
# The first Python 3 found may be an installation of its own without numpy;
# the system's has it.
find_package(Python3 COMPONENTS Interpreter)
set(INSTRUMENTS_NUMPY_PYTHON "")
foreach(candidate ${Python3_EXECUTABLE} /usr/bin/python3)
  if(candidate AND NOT INSTRUMENTS_NUMPY_PYTHON)
    execute_process(COMMAND ${candidate} -c "import numpy" RESULT_VARIABLE _no_numpy OUTPUT_QUIET ERROR_QUIET)
    if(_no_numpy EQUAL 0)
      set(INSTRUMENTS_NUMPY_PYTHON ${candidate})
    endif()
  endif()
endforeach()
