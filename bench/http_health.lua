-- wrk script: GET /health, with the summary on one line (errors: sockets and statuses >= 300).
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("bench-line requests=%d rps=%.1f p50_ms=%.2f p99_ms=%.2f errors=%d\n",
    summary.requests, summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    e.connect + e.read + e.write + e.timeout + e.status))
end
