qv_bench(render_bench LIBS qv_service_render)
