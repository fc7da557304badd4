target_link_libraries(${name} PRIVATE zub_shared zub_registry SQLite::SQLite3)
