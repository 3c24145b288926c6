-- wrk script: POST /api/v1/auth/login with a JSON body.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"username":"bench-user","password":"bench-password"}'
