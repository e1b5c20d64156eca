# Read by CTest after the discovered GoogleTest cases (see TEST_INCLUDE_FILES in
# tests/CMakeLists.txt and CMakeLists.txt). Every test gets one label:
#   e2e   the suites that start a program (the engine, datagen, train,
#         varnok-analyse) and talk to it;
#   slow  in-process suites that train models or read every table, seconds each;
#   fast  the rest: "ctest -L fast" is the quick loop while editing.
# A new suite of the first two kinds belongs in its list below.
set(varnok_e2e_suites
  AnalyseRun BenchCommand BenchSignature CommandLine CommandLineSearch CommandLoop DataGenTool
  DebugLogFile EvalFile EvaluateCommand ExportNet InfoOutput NetworkCheck NodesAsTime SearchEndToEnd
  ProgramHelp TablebaseEngine TrainTool UciAnswer UciSearch UciStress EngineWorkerTest)
set(varnok_slow_suites TablebaseConsistency TablebaseDamage TrainerModel TrainerQuantise TrainerRun)
list(JOIN varnok_e2e_suites "|" varnok_e2e_pattern)
list(JOIN varnok_slow_suites "|" varnok_slow_pattern)
foreach(test IN LISTS varnok_tests_TESTS varnok_analyse_tests_TESTS)
  if(test MATCHES "^([^/.]*/)?(${varnok_e2e_pattern})\\.")
    set_tests_properties("${test}" PROPERTIES LABELS e2e)
  elseif(test MATCHES "^([^/.]*/)?(${varnok_slow_pattern})\\.")
    set_tests_properties("${test}" PROPERTIES LABELS slow)
  else()
    set_tests_properties("${test}" PROPERTIES LABELS fast)
  endif()
endforeach()
