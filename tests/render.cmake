qv_test(links_test LIBS qv_links)
qv_test(json_to_html_test LIBS qv_service_render)
