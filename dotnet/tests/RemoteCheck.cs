using System;
using System.Globalization;
using System.Linq;
using Tobrelio.Remote;

// remote_check.exe URL TOKEN|- TIMEOUT_MS [wait] COMMAND [ARG...]: one call of
// Tobrelio.Remote on board 3 (or the board given to "open"), for the tests
// that drive it against the board server. Prints the result, or the
// exception's type, its Status (or HttpStatus) and the first line of its
// message; exit status 0 or 1.
internal static class RemoteCheck
{
    private static int Main(string[] args)
    {
        string url = args[0];
        string token = args[1] == "-" ? null : args[1];
        var timeout = TimeSpan.FromMilliseconds(int.Parse(args[2], CultureInfo.InvariantCulture));
        string command = args[3];
        // "wait COMMAND ...": opens board 3, says "opened", and runs COMMAND once a line comes on standard input.
        bool wait = command == "wait";
        if (wait)
        {
            args = args.Where((_, i) => i != 3).ToArray();
            command = args[3];
        }
        try
        {
            if (command == "list")
            {
                Console.WriteLine(string.Join(" ", Board.List(url, token, timeout)));
                return 0;
            }
            int number = command == "open" ? int.Parse(args[4], CultureInfo.InvariantCulture) : 3;
            using (var board = new Board(url, number, token, timeout))
            {
                if (wait)
                {
                    Console.WriteLine("opened");
                    Console.ReadLine();
                }
                switch (command)
                {
                    case "open":
                        Console.WriteLine(board);
                        break;
                    case "read":
                        Console.WriteLine(board.Read().ToString("x2"));
                        break;
                    case "write":
                        board.Write(byte.Parse(args[4], NumberStyles.HexNumber));
                        Console.WriteLine("written");
                        break;
                    case "edge-set":
                        board.SetEdgeDetection(byte.Parse(args[4], NumberStyles.HexNumber), byte.Parse(args[5], NumberStyles.HexNumber));
                        Console.WriteLine("set");
                        break;
                    case "edge-state":
                        Console.WriteLine(board.EdgeState().ToString("x2"));
                        break;
                    case "closed":
                        board.Close();
                        board.Read();
                        break;
                    default:
                        throw new ArgumentException("no command " + command);
                }
            }
            return 0;
        }
        catch (Exception e)
        {
            var property = e.GetType().GetProperty("Status") ?? e.GetType().GetProperty("HttpStatus");
            object status = property == null ? null : property.GetValue(e, null);
            Console.WriteLine(e.GetType().FullName + " " + (status == null ? "null" : Convert.ToString(status is Tobrelio.BoardStatus
                ? (object)(int)(Tobrelio.BoardStatus)status : status, CultureInfo.InvariantCulture)) + " " + e.Message.Split('\n')[0].TrimEnd('\r'));
            return 1;
        }
    }
}
