-- wrk script: plain GET (getDateTime) with the same result line as poll.lua.
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("wrk_result rps=%.1f requests=%d errors=%d p99_ms=%.2f\n",
    summary.requests / (summary.duration / 1e6), summary.requests,
    e.connect + e.read + e.write + e.status + e.timeout, latency:percentile(99) / 1000))
end
