-- wrk script: POSTs the body in QELM_BODY (a checkMessage call, or anything else) and prints
-- one machine-readable line at the end.
wrk.method = "POST"
wrk.body = os.getenv("QELM_BODY")
wrk.headers["Content-Type"] = "application/json"

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("wrk_result rps=%.1f requests=%d errors=%d p99_ms=%.2f\n",
    summary.requests / (summary.duration / 1e6), summary.requests,
    e.connect + e.read + e.write + e.status + e.timeout, latency:percentile(99) / 1000))
end
