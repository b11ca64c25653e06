using System;

namespace Tobrelio.Remote
{
    /// <summary>
    /// The board server could not be reached, answered nothing within the
    /// time-out, went away, refused the request, or answered something that is
    /// no answer of its API. A failure of a board itself throws
    /// <see cref="BoardException"/> instead, with the status the server gives.
    /// The message starts "board server URL: ".
    /// </summary>
    public sealed class ServerException : Exception
    {
        /// <summary>A failure at the server at <paramref name="url"/>; <paramref name="httpStatus"/> null when no answer came.</summary>
        public ServerException(string url, string what, int? httpStatus)
            : base("board server " + url + ": " + what)
        {
            HttpStatus = httpStatus;
        }

        /// <summary>The HTTP status of the answer (403 for a write without the token), or null when no answer came.</summary>
        public int? HttpStatus { get; private set; }
    }
}
