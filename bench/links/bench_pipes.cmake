target_link_libraries(${name} PRIVATE zub_pipes zub_pipe_transport)
