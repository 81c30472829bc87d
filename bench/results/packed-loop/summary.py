"""Medians, fastest and slowest CPU seconds of each program in an output of
ab-one-thread.sh, and whether its answers agreed in every round.
usage: summary.py OUTPUT"""
import json,sys,statistics as st
rows={}
for line in open(sys.argv[1]):
    if line.startswith('#'): print(line.strip()); continue
    a,b,js=line.split(' ',2)
    try: j=json.loads(js)
    except Exception: print("bad", line[:80]); continue
    rows.setdefault((a,b),[]).append(j)
for k,v in rows.items():
    q=[x['query_cpu_s'] for x in v]; w=[x['query_s'] for x in v]
    bu=[x.get('build_cpu_s',0) for x in v]
    print(k, "n=%d cpu med %.3f min %.3f max %.3f | wall med %.3f | build med %.3f | sums %s %s" % (len(q), st.median(q), min(q), max(q), st.median(w), st.median(bu), v[0]['dist_sum'], v[0]['idx_sum']), "agree" if len({(x['dist_sum'],x['idx_sum']) for x in v})==1 else "DIFFER")
