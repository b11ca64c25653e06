using System;
using System.Collections.Generic;
using System.IO;
using System.Net;
using System.Text;

namespace Tobrelio.Remote
{
    /// <summary>
    /// A board of a board server (tobrelio-server --http), through its HTTP
    /// API, with the calls and exceptions of <see cref="Tobrelio.Board"/>. The
    /// server holds the boards open: opening asks it whether it has the board,
    /// and closing ends only this object's use of it. Every wait for the server
    /// (connecting, each read of an answer) lasts at most the time-out (5 s by
    /// default); no redirect is followed, so the token goes to no other address.
    /// </summary>
    public sealed class Board : IDisposable
    {
        private const int MaxAnswer = 1 << 20;
        private readonly Uri server;
        private readonly string token;
        private readonly TimeSpan timeout;
        private readonly int number;
        private volatile bool isOpen;

        /// <summary>Board <paramref name="number"/> of the server at <paramref name="url"/>.</summary>
        /// <param name="url">The server's address, http://HOST:PORT/.</param>
        /// <param name="number">The board number, 0 to 15.</param>
        /// <param name="token">The server's token (its --http-token-file), sent with every request; writes need it.</param>
        /// <param name="timeout">The longest wait for the server; null for 5 seconds.</param>
        /// <exception cref="BoardNumberException"><paramref name="number"/> is outside 0 to 15; nothing was sent.</exception>
        /// <exception cref="BoardException">The server has the board not open; Status is the server's status for it.</exception>
        /// <exception cref="ServerException">The server cannot be asked.</exception>
        /// <exception cref="ArgumentException"><paramref name="url"/> is no http or https address.</exception>
        public Board(string url, int number, string token = null, TimeSpan? timeout = null)
        {
            if (number < 0 || number > 15)
            {
                throw new BoardNumberException(number);
            }
            this.server = ServerUri(url);
            this.number = number;
            this.token = token;
            this.timeout = Bound(timeout);
            BoardObject(Request(this.server, token, this.timeout, "GET", "/api/boards/" + number, null, number));
            isOpen = true;
        }

        /// <summary>The numbers of the boards the server at <paramref name="url"/> has open, ascending.</summary>
        /// <exception cref="ServerException">The server cannot be asked.</exception>
        public static int[] List(string url, string token = null, TimeSpan? timeout = null)
        {
            Uri server = ServerUri(url);
            var answer = Request(server, token, Bound(timeout), "GET", "/api/boards", null, null);
            object boards;
            if (!answer.TryGetValue("boards", out boards) || !(boards is List<object>))
            {
                throw new ServerException(server.ToString(), "an answer with no list of boards", 200);
            }
            var numbers = new List<int>();
            foreach (object item in (List<object>)boards)
            {
                var board = item as Dictionary<string, object>;
                object state, n;
                if (board == null || !board.TryGetValue("board", out n) || !(n is long))
                {
                    throw new ServerException(server.ToString(), "a list of boards with something else in it", 200);
                }
                if (board.TryGetValue("state", out state) && state is long && (long)state == 0)
                {
                    numbers.Add((int)(long)n);
                }
            }
            numbers.Sort();
            return numbers.ToArray();
        }

        /// <summary>The board number.</summary>
        public int Number
        {
            get { return number; }
        }

        /// <summary>True until the board is closed.</summary>
        public bool IsOpen
        {
            get { return isOpen; }
        }

        /// <summary>Sets the 8 output lines: bit n of <paramref name="outputs"/> for line n.</summary>
        public void Write(byte outputs)
        {
            ThrowIfClosed();
            BoardObject(Call("PUT", "/outputs", "{\"outputs\": " + outputs + "}"));
        }

        /// <summary>Reads the 8 input lines (the server reads them from the board): bit n for line n.</summary>
        public byte Read()
        {
            ThrowIfClosed();
            return LineByte(BoardObject(Call("GET", string.Empty, null)), "inputs");
        }

        /// <summary>Sets the edge detection: bit n of <paramref name="mask"/> selects line n; <paramref name="param"/> goes to the board unchanged.</summary>
        public void SetEdgeDetection(byte mask, byte param)
        {
            ThrowIfClosed();
            BoardObject(Call("PUT", "/edge", "{\"mask\": " + mask + ", \"param\": " + param + "}"));
        }

        /// <summary>Reads the edge detection state (the server reads it from the board, which may clear its latch: a write, which needs the token).</summary>
        public byte EdgeState()
        {
            ThrowIfClosed();
            return LineByte(BoardObject(Call("POST", "/edge-state", "{}")), "edge_state");
        }

        /// <summary>Ends this object's use of the board; the server keeps it open. Closing a closed board does nothing.</summary>
        public void Close()
        {
            isOpen = false;
        }

        /// <summary>As <see cref="Close"/>.</summary>
        public void Dispose()
        {
            Close();
        }

        /// <summary>"board 3 of http://...: (open)", or "(closed)" once closed.</summary>
        public override string ToString()
        {
            return "board " + number + " of " + server + (isOpen ? " (open)" : " (closed)");
        }

        private Dictionary<string, object> Call(string method, string path, string body)
        {
            return Request(server, token, timeout, method, "/api/boards/" + number + path, body, number);
        }

        private void ThrowIfClosed()
        {
            if (!isOpen)
            {
                throw new BoardClosedException(number);
            }
        }

        // A board object of the API for this board; BoardException when its state is not 0.
        private Dictionary<string, object> BoardObject(Dictionary<string, object> answer)
        {
            object board, state;
            if (!answer.TryGetValue("board", out board) || !(board is long) || (long)board != number
                || !answer.TryGetValue("state", out state) || !(state is long))
            {
                throw new ServerException(server.ToString(), "an answer that is no object of board " + number, 200);
            }
            if ((long)state != 0)
            {
                throw new BoardException(number, (BoardStatus)(long)state);
            }
            return answer;
        }

        private byte LineByte(Dictionary<string, object> answer, string name)
        {
            object value;
            if (!answer.TryGetValue(name, out value) || !(value is long) || (long)value < 0 || (long)value > 255)
            {
                throw new ServerException(server.ToString(), "an answer whose " + name + " is no line byte", 200);
            }
            return (byte)(long)value;
        }

        private static Uri ServerUri(string url)
        {
            Uri uri;
            if (url == null || !Uri.TryCreate(url, UriKind.Absolute, out uri) || (uri.Scheme != "http" && uri.Scheme != "https")
                || string.IsNullOrEmpty(uri.Host))
            {
                throw new ArgumentException("a board server's address is http://HOST:PORT/ (or https://), not " + url, "url");
            }
            return uri;
        }

        private static TimeSpan Bound(TimeSpan? timeout)
        {
            TimeSpan value = timeout ?? TimeSpan.FromSeconds(5);
            if (value <= TimeSpan.Zero || value.TotalMilliseconds > int.MaxValue)
            {
                throw new ArgumentOutOfRangeException("timeout", value, "the time-out must be more than 0");
            }
            return value;
        }

        // One request on a connection of its own: the JSON object of a 2xx answer. An
        // error answer that names a board status throws BoardException for boardNumber;
        // any other, and every failure to get one, ServerException.
        private static Dictionary<string, object> Request(Uri server, string token, TimeSpan timeout, string method, string path,
                                                          string body, int? boardNumber)
        {
            string url = server.ToString();
            var request = (HttpWebRequest)WebRequest.Create(new Uri(server, server.AbsolutePath.TrimEnd('/') + path));
            request.Method = method;
            request.AllowAutoRedirect = false;
            request.KeepAlive = false;
            request.Timeout = (int)timeout.TotalMilliseconds;
            request.ReadWriteTimeout = (int)timeout.TotalMilliseconds;
            request.Accept = "application/json";
            if (token != null)
            {
                request.Headers["X-Tobrelio-Token"] = token;
            }
            int status;
            string text;
            try
            {
                if (body != null)
                {
                    byte[] data = Encoding.UTF8.GetBytes(body);
                    request.ContentType = "application/json";
                    request.ContentLength = data.Length;
                    using (Stream stream = request.GetRequestStream())
                    {
                        stream.Write(data, 0, data.Length);
                    }
                }
                using (var response = (HttpWebResponse)request.GetResponse())
                {
                    status = (int)response.StatusCode;
                    text = ReadAnswer(response, url);
                }
            }
            catch (WebException error)
            {
                var response = error.Response as HttpWebResponse;
                if (response == null)
                {
                    throw new ServerException(url, error.Status == WebExceptionStatus.Timeout
                        ? "no answer within " + timeout.TotalSeconds + " s" : error.Message, null);
                }
                using (response)
                {
                    status = (int)response.StatusCode;
                    try
                    {
                        text = ReadAnswer(response, url);
                    }
                    catch (WebException)
                    {
                        text = string.Empty;
                    }
                }
            }
            catch (IOException error)
            {
                throw new ServerException(url, error.Message, null);
            }
            Dictionary<string, object> answer;
            try
            {
                answer = Json.Parse(text) as Dictionary<string, object>;
            }
            catch (FormatException)
            {
                answer = null;
            }
            if (answer == null)
            {
                throw new ServerException(url, "an answer that is no JSON object (HTTP " + status + ")", status);
            }
            if (status >= 200 && status < 300)
            {
                return answer;
            }
            object boardStatus, message;
            if (answer.TryGetValue("status", out boardStatus) && boardStatus is long && (long)boardStatus != 0 && boardNumber.HasValue)
            {
                throw new BoardException(boardNumber.Value, (BoardStatus)(long)boardStatus);
            }
            answer.TryGetValue("error", out message);
            throw new ServerException(url, (message as string ?? "an error") + " (HTTP " + status + ")", status);
        }

        private static string ReadAnswer(HttpWebResponse response, string url)
        {
            using (Stream stream = response.GetResponseStream())
            using (var kept = new MemoryStream())
            {
                var buffer = new byte[8192];
                int count;
                while ((count = stream.Read(buffer, 0, buffer.Length)) > 0)
                {
                    kept.Write(buffer, 0, count);
                    if (kept.Length > MaxAnswer)
                    {
                        throw new ServerException(url, "an answer longer than " + MaxAnswer + " bytes", (int)response.StatusCode);
                    }
                }
                return Encoding.UTF8.GetString(kept.ToArray());
            }
        }
    }
}
