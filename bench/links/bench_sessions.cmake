target_link_libraries(${name} PRIVATE zub_sessions)
