# Domain logins against real servers: an MIT Kerberos KDC and an OpenLDAP
# directory taking SASL GSSAPI binds, in a network namespace of their own
# (scripts/domain-test-servers.sh, as root), started once before the tests
# and stopped after them by the fixture "domain_servers". The test program
# joins the namespace; its folder lives under /tmp, one per build folder.
string(MD5 cp_domain_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${cp_domain_hash}" 0 10 cp_domain_hash)
set(CP_DOMAIN_DIR "/tmp/cp-domain-${cp_domain_hash}")
set(CP_DOMAIN_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/domain-test-servers.sh")

add_test(NAME domain.ServersStart COMMAND bash ${CP_DOMAIN_SCRIPT} start ${CP_DOMAIN_DIR})
set_tests_properties(domain.ServersStart PROPERTIES FIXTURES_SETUP domain_servers TIMEOUT 60)
add_test(NAME domain.ServersStop COMMAND bash ${CP_DOMAIN_SCRIPT} stop ${CP_DOMAIN_DIR})
set_tests_properties(domain.ServersStop PROPERTIES FIXTURES_CLEANUP domain_servers TIMEOUT 60)

file(GLOB cp_domain_test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/domain/*_test.cpp)
if(cp_domain_test_srcs)
  add_executable(domain_tests ${cp_domain_test_srcs})
  target_compile_options(domain_tests PRIVATE ${CP_WARNINGS})
  target_link_libraries(domain_tests PRIVATE cp_test_support GTest::gtest_main)
  add_dependencies(domain_tests stavrel-sim controlpanel)
  # The tests change the process's Kerberos environment: one at a time.
  gtest_discover_tests(domain_tests
    TEST_PREFIX "domain."
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT 120
      FIXTURES_REQUIRED domain_servers
      RESOURCE_LOCK domain_servers
      ENVIRONMENT "CP_DOMAIN_DIR=${CP_DOMAIN_DIR}")
endif()
