# SPDX-License-Identifier: GPL-3.0-or-later
# The control probe builds; the probe reaching up fails, for want of the header.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target probe_stays_down
                RESULT_VARIABLE down OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT down EQUAL 0)
  message(FATAL_ERROR "the control probe does not build:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target probe_reaches_up
                RESULT_VARIABLE up OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(up EQUAL 0)
  message(FATAL_ERROR "the platform core could include the engine")
endif()
if(NOT out MATCHES "db/Dao.h: No such file")
  message(FATAL_ERROR "the probe failed for another reason:\n${out}")
endif()
message(STATUS "the platform core cannot include the engine")
