# Builds MEX files for GNU Octave with the flags mkoctfile reports, and runs
# Octave scripts as tests.

find_program(MKOCTFILE mkoctfile)
find_program(OCTAVE_CLI octave-cli)
if(NOT MKOCTFILE)
  message(FATAL_ERROR "mkoctfile not found: run ./scripts/setup.sh (package octave-dev)")
endif()
if(NOT OCTAVE_CLI)
  message(FATAL_ERROR "octave-cli not found: run ./scripts/setup.sh (package octave)")
endif()

execute_process(COMMAND ${MKOCTFILE} -p INCFLAGS
  OUTPUT_VARIABLE OCT_INCFLAGS_RAW OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(OCT_INCFLAGS UNIX_COMMAND "${OCT_INCFLAGS_RAW}")

# add_mex(<name> SOURCES <files...> [LIBS <libs...>] [HELP <file.m>])
# Produces <name>.mex (and copies the help file) in MEX_OUTPUT_DIR.
function(add_mex name)
  cmake_parse_arguments(MEX "" "HELP" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${MEX_SOURCES})
  target_compile_options(${name} PRIVATE ${OCT_INCFLAGS})
  target_compile_definitions(${name} PRIVATE MEX_BUILD=1)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  if(MEX_LIBS)
    target_link_libraries(${name} PRIVATE ${MEX_LIBS})
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".mex"
    LIBRARY_OUTPUT_DIRECTORY ${MEX_OUTPUT_DIR})
  if(MEX_HELP)
    get_filename_component(help_name ${MEX_HELP} NAME)
    # Copied at configure time; a changed help file re-runs the configure
    # step, so the copy never lags behind (a relink is not needed).
    configure_file(${MEX_HELP} ${MEX_OUTPUT_DIR}/${help_name} COPYONLY)
  endif()
endfunction()

# add_octave_test(<name> <script.m>)
# Runs the script in octave-cli inside a fresh, empty working folder, with
# the MEX folder and tests/support/octave (shared test helpers) on the path.
# The script fails the test by raising an error (exit status 1).
function(add_octave_test name script)
  get_filename_component(script_abs ${script} ABSOLUTE)
  get_filename_component(script_dir ${script_abs} DIRECTORY)
  get_filename_component(script_name ${script_abs} NAME_WE)
  set(work ${CMAKE_BINARY_DIR}/octave_work/${name})
  add_test(NAME ${name}
    COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/run_in_fresh_folder.sh ${work}
      ${CMAKE_COMMAND} -E env HOME=${work}
      ${OCTAVE_CLI} --no-gui -q -H -f --eval
      "addpath('${MEX_OUTPUT_DIR}'); addpath('${CMAKE_SOURCE_DIR}/tests/support/octave'); addpath('${script_dir}'); cd('${work}'); ${script_name}"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QUORVEL_DATA=${CMAKE_SOURCE_DIR}/data;QUORVEL_SOURCE=${CMAKE_SOURCE_DIR}")
endfunction()
